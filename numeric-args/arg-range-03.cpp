// Prints the first argument when it is a number from 1 to 99.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::printf("Usage: %s [--help]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // Tested before the conversion, because strtol would read --help as 0 and the range check
    // would end with status 1.
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: %s [-h]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 0;
    }
    // Text after the digits is ignored, so 12abc is accepted and prints 12.
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number < 1 || number > 99) {
        std::printf("Invalid number: %s\n", argv[1]);
        return 1;
    }
    std::printf("%d\n", number);
    return 0;
}
