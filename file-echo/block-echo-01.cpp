// Writes the first 4095 bytes of a file as text (up to a NUL byte among them).
// A shorter file is written once, as far as it goes.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: Cannot open file\n");
        std::exit(1);
    }
    // One byte more than a block and cleared, so the block is always terminated.
    char block[4096] = {};
    // A read short of 4095 bytes has reached the end of the file: what it
    // delivered is the whole file, written once like a full block, so the
    // count is not needed.
    (void)std::fread(block, 1, 4095, in);
    std::printf("%s", block);
    std::fclose(in);
    return 0;
}
