// Copies a file to standard output line by line through a 4096-byte buffer.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open file");
        std::exit(1);
    }
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("%s", line);
    }
    std::fclose(in);
    return 0;
}
