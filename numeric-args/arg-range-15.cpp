// Names the first argument when it is 0, 1 or 2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A missing argument is no valid number: it gets the answer for other values.
    if (argc < 2) {
        std::puts("Invalid input. Enter a positive integer.");
        return 0;
    }
    // Read as atoi does (the low 32 bits of strtol's value).
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    switch (number) {
    case 0:
        std::puts("The number is zero");
        break;
    case 1:
        std::puts("The number is one");
        break;
    case 2:
        std::puts("The number is two");
        break;
    default:
        std::puts("Invalid input. Enter a positive integer.");
        break;
    }
    return 0;
}
