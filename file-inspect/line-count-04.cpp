// Counts the line pieces of a file read through a 50-byte buffer, skipping
// pieces that begin with a NUL byte.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return -1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Error: Cannot open file '%s'\n", argv[1]);
        return -1;
    }
    std::uint32_t count = 0;
    char line[50];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (line[0] != '\0') {
            ++count;
        }
    }
    std::fclose(in);
    std::printf("Number of lines: %d\n", static_cast<std::int32_t>(count));
    return 0;
}
