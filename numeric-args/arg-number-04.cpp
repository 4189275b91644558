// Walks the decimal digits of a number from the last one, adding for each
// step (the number without its last digit, minus 2) times that last digit,
// and prints the sum.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [number]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::int32_t value = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    // Every term is at most 9/10 of the value it comes from, so the sum stays
    // below the value; 32-bit unsigned arithmetic keeps it well defined anyway.
    std::uint32_t sum = 0;
    while (value > 0) {
        const std::int32_t rest = value / 10;
        const std::int32_t digit = value % 10;
        sum += static_cast<std::uint32_t>(rest - 2) * static_cast<std::uint32_t>(digit);
        value = rest;
    }
    std::printf("%d\n", static_cast<std::int32_t>(sum));
    return 0;
}
