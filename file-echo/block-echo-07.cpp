// Writes every full 8192-byte block of a file as text; the short block at the
// end of the file is not written.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [input_file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening input file");
        return 1;
    }
    char block[8192];
    while (std::fread(block, 1, sizeof block, in) == sizeof block) {
        std::printf("%.*s", static_cast<int>(sizeof block), block);
    }
    std::fclose(in);
    return 0;
}
