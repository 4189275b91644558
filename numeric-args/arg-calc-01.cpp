// Takes a lower limit written as "N=", adds up the argument-vector words from
// position N + 1 to position 0 and prints that sum divided by N.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [lower limit] [-u]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const char *limit = argv[1];
    const std::size_t length = std::strlen(limit);
    if (length == 0 || limit[length - 1] != '=') {
        std::puts("Invalid input format.");
        return 1;
    }
    const std::int32_t n = static_cast<std::int32_t>(std::strtol(limit, nullptr, 10));

    // Positions run from n + 1 up to 0. The first one is worked out in 64 bits
    // so that n + 1 cannot overflow; positions before the argument vector (n
    // below -1) do not exist and are left out.
    std::int64_t first = static_cast<std::int64_t>(n) + 1;
    if (first < 0) {
        first = 0;
    }
    double sum = 0.0;
    for (std::int64_t position = first; position <= 0; ++position) {
        const char *word = argv[position];
        const bool digitSecond = word[0] != '\0' && word[1] >= '0' && word[1] <= '9';
        if (std::strcmp(word, "-u") == 0 || digitSecond) {
            std::puts("Invalid input format.");
            return 1;
        }
        sum += std::strtod(word, nullptr);
    }

    // With n = 0 no word is added, and 0.0 / 0 is the processor's default
    // not-a-number, whose sign bit is set. It is written out here rather than
    // computed by a division by zero.
    const double average = n != 0 ? sum / static_cast<double>(n) : -std::numeric_limits<double>::quiet_NaN();
    std::printf("Sum of squares up to %d is %.2f\n", n, average);
    return 0;
}
