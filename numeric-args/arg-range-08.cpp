// Succeeds silently when its one argument is a number from 0 to 9.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [number]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // Read as atoi does (the low 32 bits of strtol's value), without atoi's
    // undefined result for out-of-range text.
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number < 0 || number > 9) {
        std::puts("Invalid input: must be a positive integer");
        return 1;
    }
    return 0;
}
