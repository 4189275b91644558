// Numbers the lines of a file from 0, each piece of up to 1023 bytes counting
// as a line of its own.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file for reading");
        return 2;
    }
    char line[1024];
    std::int32_t count = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("%d: %s\n", count, line);
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
    }
    std::fclose(in);
    return 0;
}
