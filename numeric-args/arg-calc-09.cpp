// Prints the larger of its first two arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A number that is not there reads as 0.
    const std::int32_t a = argc > 1 ? static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10)) : 0;
    const std::int32_t b = argc > 2 ? static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)) : 0;
    const std::int32_t maximum = a > b ? a : b;
    std::printf("%d is the maximum value between %d and %d.\n", maximum, a, b);
    return 0;
}
