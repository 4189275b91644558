// Writes the first 1024 bytes of a file as text, after the file is closed.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return -1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: Cannot open file for reading");
        return 1;
    }
    char block[1024];
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    std::fclose(in);
    std::printf("%.*s", static_cast<int>(got), block);
    return 0;
}
