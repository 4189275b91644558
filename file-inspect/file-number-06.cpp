// Prints, for every 256-byte block of a file, the magnitude of its first byte
// taken as a signed 8-bit number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Incorrect usage: %s [file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open file for reading\n");
        return 1;
    }
    unsigned char block[256] = {};
    while (std::fread(block, 1, sizeof block, in) > 0) {
        const std::int8_t first = static_cast<std::int8_t>(block[0]);
        const float magnitude = static_cast<float>(std::abs(static_cast<int>(first)));
        std::printf("%.2f ", static_cast<double>(magnitude));
    }
    std::printf("\n");
    return 0;
}
