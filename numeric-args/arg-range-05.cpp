// Classifies a number that must begin with a digit: zero, one, or any other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Invalid arguments.");
        return 1;
    }
    // Only the first character is checked; strtol reads the rest.
    const char first = argv[1][0];
    if (first < '0' || first > '9') {
        std::puts("Invalid input: Must be a digit.");
        return 1;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number == 0) {
        std::puts("Zero is not in the range of integers.");
    } else if (number == 1) {
        std::puts("One is not in the range of integers.");
    } else {
        std::printf("The number is in the range of integers: %d.\n", number);
    }
    return 0;
}
