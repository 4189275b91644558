// Prints the bitwise AND of its first two arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A number that is not there reads as 0.
    const std::int32_t a = argc > 1 ? static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10)) : 0;
    const std::int32_t b = argc > 2 ? static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)) : 0;
    const std::int32_t both =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
    std::printf("Bitwise AND of %d and %d: %d\n", a, b, both);
    return 0;
}
