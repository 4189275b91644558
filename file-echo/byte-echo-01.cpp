// Reads a file to its end in blocks of 8192 bytes and discards them.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [input file]", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening input file for reading");
        std::exit(1);
    }
    char block[8192];
    while (std::fread(block, 1, sizeof block, in) > 0) {
    }
    std::fclose(in);
    return 0;
}
