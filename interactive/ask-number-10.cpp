// Adds two positive integers in wrapping 32-bit arithmetic.
#include <cstdint>
#include <cstdio>

// Reads both numbers in a single scan, turns away anything but two values above zero, and prints
// the sum with six decimals.
int main() {
    std::printf("Enter two integers to calculate their sum (press enter for default): ");
    int first = 0;
    int second = 0;
    if (std::fscanf(stdin, "%d %d", &first, &second) != 2 || second <= 0 || first <= 0) {
        std::puts("Invalid input. Please try again.");
        return 255;
    }
    // Unsigned addition keeps overflow defined: 2147483647 and 1 give -2147483648.
    std::int32_t sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(first) +
                                                 static_cast<std::uint32_t>(second));
    std::printf("%f", static_cast<double>(sum));
    return 0;
}
