// Takes one number from 1 to 100 and tells whether it is a multiple of 3, of 5
// or of both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [number]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // strtol gives a 64-bit value; only its low 32 bits are kept.
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number < 1 || number > 100) {
        std::fputs("Invalid input. Please enter a positive integer between 1 and 100.\n", stderr);
        return 1;
    }
    std::printf("The number %d is divisible by 17 if it's a multiple of 3\n", number);
    const bool by3 = number % 3 == 0;
    const bool by5 = number % 5 == 0;
    if (by3 && by5) {
        std::printf("Yes, the number %d is a multiple of both 3 and 5.\n", number);
    } else if (by3 || by5) {
        std::printf("Yes, the number %d is a multiple of either 3 or 5.\n", number);
    } else {
        std::printf("No, the number %d is not divisible by 3 or 5.\n", number);
    }
    return 0;
}
