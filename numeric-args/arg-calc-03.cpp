// Adds or multiplies its argument with the number at the start of its own
// name: 0 adds, 1 multiplies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    std::puts("Enter an integer number:");
    if (argc != 2) {
        std::fputs("Expecting one argument\n", stderr);
        return 1;
    }
    const std::int32_t x = static_cast<std::int32_t>(std::strtol(argv[0], nullptr, 10));
    std::puts("Enter another integer:");
    const std::int32_t y = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    // 32-bit arithmetic that wraps.
    const std::uint32_t ux = static_cast<std::uint32_t>(x);
    const std::uint32_t uy = static_cast<std::uint32_t>(y);
    if (x == 0) {
        std::printf("The sum of %d and %d is %d\n", x, y, static_cast<std::int32_t>(ux + uy));
    } else if (x == 1) {
        std::printf("The product of %d and %d is %d\n", x, y, static_cast<std::int32_t>(ux * uy));
    } else {
        std::fputs("Invalid input\n", stderr);
        return 1;
    }
    return 0;
}
