// Prints n! in wrapping 32-bit arithmetic.
#include <cstdint>
#include <cstdio>

// n * (n-1) * ... down to 1, counting down through the whole 32-bit range
// for a negative n.
static std::int32_t fact(std::int32_t n) {
    std::uint32_t product = 1;
    std::uint32_t k = static_cast<std::uint32_t>(n);
    // Once the product is 0 it stays 0, so the count-down can stop there.
    while (k != 0 && product != 0) {
        product *= k;
        --k;
    }
    return static_cast<std::int32_t>(product);
}

int main() {
    std::printf("Enter a positive integer: ");
    int n = 0;
    if (std::scanf("%d", &n) != 1) {
        std::puts("Invalid input.");
        return 1;
    }
    std::printf("%d! = %d\n", n, fact(n));
    return 0;
}
