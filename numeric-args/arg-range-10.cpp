// Tells whether the first argument is zero, positive or negative.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::puts("No argument provided.");
        return 1;
    }
    // Read as atoi does (the low 32 bits of strtol's value).
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number == 0) {
        std::puts("Exit code: 0");
        return 0;
    }
    if (number > 0) {
        std::puts("Exit code: 1");
        return 0;
    }
    std::puts("Invalid input.");
    return 2;
}
