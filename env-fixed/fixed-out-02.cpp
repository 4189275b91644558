// Prints the odd numbers below 1024, each shifted by an offset taken from the
// counter's own address, modulo 1024.
#include <cstdint>
#include <cstdio>

int main() {
    for (std::int32_t v = 1; v <= 1023; v += 2) {
        // Low 32 bits of the counter's address, as a signed number.
        std::uint32_t k = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&v));
        std::int32_t sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + k);
        std::printf("%d ", sum % 1024);
    }
    return 0;
}
