// Prints its one argument as a number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// strtol reads text without leading digits as 0; the cast keeps the low 32 bits, so 4294967297
// prints 1.
int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("%d\n", number);
    return 0;
}
