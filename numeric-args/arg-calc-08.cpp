// Compares two numbers that each begin with a digit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 3 || argv[1][0] < '0' || argv[1][0] > '9' || argv[2][0] < '0' || argv[2][0] > '9') {
        std::puts("Invalid input");
        return 1;
    }
    const std::int32_t a = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    const std::int32_t b = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
    if (b < a) {
        std::printf("%d is the biggest number\n", a);
    } else {
        // a is then the smaller one, or both are equal.
        std::printf("%d is the smallest number\n", a);
    }
    return 0;
}
