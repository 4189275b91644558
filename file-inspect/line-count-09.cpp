// Reads a file to its end line by line without reporting anything.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [input file]", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file");
        return 1;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
    }
    std::fclose(in);
    return 0;
}
