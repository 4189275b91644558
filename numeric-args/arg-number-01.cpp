// Prints the factorial of a number of 0 or more, modulo 2^32.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Invalid input: Please enter a positive integer");
        return 1;
    }
    const std::int32_t n = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (n < 0) {
        std::puts("Invalid input: Please enter a positive integer");
        return 1;
    }
    // The accumulator wraps modulo 2^32. The counter is unsigned so that the
    // loop also ends after i = 2147483647; once the accumulator is 0 (from
    // 34 on) it stays 0 and the remaining passes change nothing.
    std::uint32_t factorial = 1;
    const std::uint32_t last = static_cast<std::uint32_t>(n);
    for (std::uint32_t i = 1; i <= last && factorial != 0; ++i) {
        factorial *= i;
    }
    std::printf("Factorial of %d is: %ld\n", n, static_cast<long>(factorial));
    return 0;
}
