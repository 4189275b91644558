// Copies a file to standard output in blocks of 1024 bytes, each written as
// text as far as the read delivered it.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: Could not open file\n");
        std::exit(1);
    }
    char block[1024];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        std::printf("%.*s", static_cast<int>(got), block);
    }
    std::fclose(in);
    return 0;
}
