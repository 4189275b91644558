// Reads integers from standard input and writes one character for each:
// '.' when the running count modulo 10 matches the value's tens, otherwise
// the byte value + 48.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2 || argv[1][0] == '-') {
        std::printf("Usage: %s <input.txt>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::uint32_t count = 0;
    int value = 0;
    while (std::scanf("%d", &value) == 1) {
        ++count;
        std::int32_t position = static_cast<std::int32_t>(count);
        if (position % 10 == value / 10) {
            std::putchar('.');
        } else {
            std::uint32_t code = static_cast<std::uint32_t>(value) + 48u;
            std::putchar(static_cast<unsigned char>(code));
        }
    }
    return 0;
}
