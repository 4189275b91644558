// Prints the first argument when it is a number above zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A missing argument is no valid number: it gets the rejection answer.
    if (argc < 2) {
        std::puts("Invalid input. Please enter non-negative integers.");
        return 0;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number > 0) {
        std::printf("The input number is greater than zero: %d\n", number);
    } else {
        std::puts("Invalid input. Please enter non-negative integers.");
    }
    return 0;
}
