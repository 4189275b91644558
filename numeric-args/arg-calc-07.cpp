// Multiplies two positive numbers in 32-bit arithmetic and judges the product,
// held in single precision, by its sign.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A number that is not there reads as 0, which is rejected below.
    const std::int32_t a = argc > 1 ? static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10)) : 0;
    const std::int32_t b = argc > 2 ? static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)) : 0;
    if (a <= 0 || b <= 0) {
        std::puts("Error: Invalid input. Please enter positive integers.");
        return 1;
    }
    // The product wraps past 2147483647.
    const std::int32_t product =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    const float result = static_cast<float>(product);
    if (result < 0.0f) {
        std::printf("%f is not a valid integer.\n", static_cast<double>(result));
        return 1;
    }
    std::printf("%f is a valid integer.\n", static_cast<double>(result));
    return 0;
}
