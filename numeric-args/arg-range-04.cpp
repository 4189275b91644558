// Prints its one argument when it is a number from 1 to 10.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [input]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const std::int32_t input = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (input < 1 || input > 10) {
        std::fputs("Error: Input must be between 1 and 10\n", stderr);
        return 1;
    }
    std::printf("%d\n", input);
    return 0;
}
