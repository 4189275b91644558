// Reads up to 8192 bytes of a file and reports how many it got.
#include <cstdio>

// Makes a single read, so a 10000-byte file is reported as 8192 bytes; the exit status separates
// bad usage, a failed open and an empty read.
int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Error: cannot open file %s for reading\n", argv[1]);
        return 2;
    }
    char buffer[8192];
    std::size_t count = std::fread(buffer, 1, sizeof buffer, in);
    // An empty file ends here too, as fread returns 0 without an error.
    if (count == 0) {
        std::fprintf(stderr, "Error: cannot read file %s\n", argv[1]);
        return 3;
    }
    std::printf("Read %zu bytes from file '%s'\n", count, argv[1]);
    std::fclose(in);
    return 0;
}
