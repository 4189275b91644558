// Copies a file byte for byte in blocks of 4096 bytes, then reports its name
// and the number of bytes written.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::puts("Error: unable to open file");
        return 1;
    }
    char block[4096];
    std::int32_t written = 0;
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        const std::size_t put = std::fwrite(block, 1, got, stdout);
        // A 32-bit counter: it wraps past 2 GiB.
        written = static_cast<std::int32_t>(static_cast<std::uint32_t>(written) + static_cast<std::uint32_t>(put));
    }
    std::fclose(in);
    std::printf("File: %s\nSize: %d bytes\n", argv[1], written);
    return 0;
}
