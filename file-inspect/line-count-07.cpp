// Counts the line pieces of a file read through a 256-byte buffer.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2 || argv[1][0] == '-') {
        std::printf("Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening file.");
        return 1;
    }
    std::uint32_t count = 0;
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        ++count;
    }
    std::fclose(in);
    std::printf("Read %d lines.\n", static_cast<std::int32_t>(count));
    return 0;
}
