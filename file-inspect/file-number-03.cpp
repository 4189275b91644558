// Announces its topic, then combines ten pairs of integers read from
// standard input; the named file is only opened.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [input file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening input file for reading\n");
        return 1;
    }
    std::printf("Loop optimization and machine code generation.\n");
    // A pass that reads no number keeps the previous values; before any
    // number is read they are 0.
    int a = 0;
    int b = 0;
    for (int pass = 0; pass < 10; ++pass) {
        (void)std::scanf("%d %d", &a, &b);
        const std::uint32_t result = static_cast<std::uint32_t>(a) + 2u * static_cast<std::uint32_t>(b);
        std::printf("%d", static_cast<std::int32_t>(result));
    }
    std::fclose(in);
    return 0;
}
