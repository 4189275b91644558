// Reads the first block of up to 1023 bytes of a file. Only a file of one byte
// other than a newline gives output: that byte written as a line.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file");
        return 1;
    }
    char block[1024] = {};
    const std::size_t got = std::fread(block, 1, 1023, in);
    // One byte means the read reached the end of the file: the byte is
    // written once, there is nothing more to read.
    if (got == 1 && block[0] != '\n') {
        std::puts(block);
    }
    return 0;
}
