// Prints the first argument when it is a number from 1 to 25.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A missing argument is no valid number: it gets the out-of-range answer.
    if (argc < 2) {
        std::puts("Invalid input.");
        return 0;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number >= 1 && number <= 25) {
        std::printf("Number between 1 and 25 is: %d\n", number);
    } else {
        std::puts("Invalid input.");
    }
    return 0;
}
