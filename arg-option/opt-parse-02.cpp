// Walks its words as options: -n sets the iteration count from the next word,
// -a counts down and writes values, -e prints a fixed line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::puts("Usage: BASH [-n | -a | -e] [--]\n"
                  "       [-n] [-a] [-e] [number of iterations (default 10)]");
        return 1;
    }
    std::int32_t count = 10;
    // Numbers written so far in this run; never reset.
    std::int32_t printed = 0;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "-n") == 0) {
            if (i + 1 >= argc) {
                break;
            }
            ++i;
            count = static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10));
        } else if (std::strcmp(word, "-a") == 0) {
            std::puts("Automatic Vectorization Optimizations are on");
            for (;;) {
                // The lowest count stays where it is rather than wrapping.
                if (count > INT32_MIN) {
                    --count;
                }
                if (count <= 0) {
                    break;
                }
                if (printed <= 1 || printed % 10 == 0) {
                    std::int32_t value =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(count) * 10u);
                    std::printf("%d ", value);
                    ++printed;
                } else {
                    // The written count only grows by writing, so no later
                    // value can be written: finish the countdown at once.
                    count = 0;
                    break;
                }
            }
        } else if (std::strcmp(word, "-e") == 0) {
            std::puts("Mid-End and shall");
        } else {
            std::puts("Unknown option");
        }
    }
    return 0;
}
