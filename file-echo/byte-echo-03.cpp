// Copies a file to standard output one byte at a time.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Error: couldn't open input file %s\n", argv[1]);
        return 1;
    }
    unsigned char byte;
    while (std::fread(&byte, 1, 1, in) == 1) {
        std::putchar(byte);
    }
    std::fclose(in);
    return 0;
}
