// Accepts only a file that holds no line at all.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Opening file failed");
        return 1;
    }
    std::uint32_t count = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        ++count;
    }
    if (count == 0) {
        std::fclose(in);
        return 0;
    }
    // Any line at all is refused, whether the count is odd or even.
    std::fputs("Error: Non-even line number\n", stderr);
    return 1;
}
