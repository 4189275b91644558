// Reads a file in blocks of 8192 bytes. A full first block is acknowledged with
// an empty line; the file's bytes are not echoed.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "Failed to open input file '%s'\n", argv[1]);
        return 0;
    }
    char block[8192];
    if (std::fread(block, 1, sizeof block, in) == sizeof block) {
        std::putchar('\n');
    }
    std::fclose(in);
    return 0;
}
