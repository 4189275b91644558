// Writes every line of a script file followed by a newline, then how many
// pieces of up to 2047 bytes it read.
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Usage: bash <input.bsh>");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file.\n");
        return 1;
    }
    char line[2048];
    std::int32_t count = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::puts(line);
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
    }
    std::fclose(in);
    std::printf("Number of lines read: %d\n", count);
    return 0;
}
