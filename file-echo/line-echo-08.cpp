// Copies a file to standard output line by line through a 1024-byte buffer.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Cannot open file");
        std::exit(1);
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("%s", line);
    }
    std::fclose(in);
    return 0;
}
