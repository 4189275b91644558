// Writes the first 1024 bytes of a file as text and a newline, after the file
// is closed.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: could not open file\n");
        return 1;
    }
    char block[1024];
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    std::fclose(in);
    // A full block leaves no room for a terminator: the count bounds the text.
    std::printf("%.*s\n", static_cast<int>(got), block);
    return 0;
}
