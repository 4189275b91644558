// Copies up to NUM characters of standard input, ending at a newline, which
// is written as a carriage return.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s NUM\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::int32_t limit = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    for (std::int32_t i = 0; i < limit; ++i) {
        // Kept as a byte: the end of input comes out as 0xFF.
        unsigned char c = static_cast<unsigned char>(std::getc(stdin));
        if (c == '\n') {
            std::putchar('\r');
            return 0;
        }
        std::putchar(c);
    }
    return 0;
}
