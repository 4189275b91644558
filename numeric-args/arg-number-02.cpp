// Reads a number in decimal, octal (leading 0) or hexadecimal (leading 0x)
// and prints it when it is not negative.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s NUM\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 0));
    if (number < 0) {
        return 0;
    }
    std::printf("%d ", number);
    return 0;
}
