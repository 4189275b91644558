// Prints the first argument when it is a number from 0 to 99.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A missing argument is no valid number: it gets the out-of-range answer.
    if (argc < 2) {
        std::puts("Error: Invalid number");
        std::exit(1);
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number < 0 || number > 99) {
        std::puts("Error: Invalid number");
        std::exit(1);
    }
    std::printf("%d\n", number);
    return 0;
}
