// Answers a help word anywhere with a usage line, "-v" first with 1, and
// otherwise prints its first argument read as a number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: %s [options]\n", name);
            return 0;
        }
    }
    if (argc < 2) {
        // Nothing to read as a number.
        std::printf("Usage: %s [options]\n", name);
        return 1;
    }
    if (std::strcmp(argv[1], "-v") == 0) {
        std::printf("%d\n", 1);
        return 0;
    }
    std::int32_t value = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("%d\n", value);
    return 0;
}
