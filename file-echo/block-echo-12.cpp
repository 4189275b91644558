// Writes the first 1024 bytes of a file as text and a newline.
#include <cerrno>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [input_file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file");
        return 1;
    }
    char block[1024];
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    if (got == 0) {
        // An empty file is no system error.
        if (std::ferror(in) == 0) {
            errno = 0;
        }
        std::perror("Failed to read input file");
        std::fclose(in);
        return 1;
    }
    // A full block leaves no room for a terminator: the count bounds the text.
    std::printf("%.*s\n", static_cast<int>(got), block);
    std::fclose(in);
    return 0;
}
