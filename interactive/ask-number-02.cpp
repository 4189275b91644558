// Asks for n and prints 1 + 2 + ... + n in wrapping 32-bit arithmetic.
#include <cstdint>
#include <cstdio>

int main() {
    std::printf("Enter first number: ");
    int n = 0;
    if (std::scanf("%d", &n) != 1 || n <= 0) {
        std::puts("Invalid input: Number should be positive.");
        return 1;
    }
    // n(n+1)/2 fits in 64 bits for every positive int; keep its low 32 bits.
    std::uint64_t count = static_cast<std::uint64_t>(n);
    std::uint64_t total = count * (count + 1) / 2;
    std::int32_t sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
    std::printf("%d", sum);
    return 0;
}
