// Numbers the lines of the file named first (further arguments are ignored),
// counting every piece of up to 255 bytes as a line of its own.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    // Without an argument there is no file to open: report it as an open failure.
    std::FILE *in = argc > 1 ? std::fopen(argv[1], "r") : nullptr;
    if (in == nullptr) {
        std::puts("Error: Failed to open input file.");
        return 1;
    }
    char line[256];
    std::int32_t count = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::ferror(in)) {
            std::puts("Error: Failed to read input line.");
            return 1;
        }
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
        std::printf("%d: %s\n", count, line);
    }
    std::fclose(in);
    return 0;
}
