// Writes the first 4096 bytes of a file as text and a newline. "-" is not
// taken as a file name.
#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2 || std::strcmp(argv[1], "-") == 0) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open file");
        return 1;
    }
    char block[4096 + 1];
    const std::size_t got = std::fread(block, 1, 4096, in);
    if (got == 0) {
        // An empty file is no system error.
        if (std::ferror(in) == 0) {
            errno = 0;
        }
        std::perror("Failed to read file");
        return 1;
    }
    block[got] = '\0';
    std::puts(block);
    std::fclose(in);
    return 0;
}
