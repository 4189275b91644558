// Copies a file to standard output in blocks of 1023 bytes, each written as far
// as the read delivered it (a NUL byte ends the text of its block).
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return -1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("failed to open file for reading\n");
        std::exit(1);
    }
    char block[1024];
    std::size_t got;
    while ((got = std::fread(block, 1, 1023, in)) > 0) {
        std::printf("%.*s", static_cast<int>(got), block);
    }
    std::fclose(in);
    return 0;
}
