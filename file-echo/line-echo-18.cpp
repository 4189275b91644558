// Writes every line of a file followed by a newline, through a 256-byte buffer.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s input_filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open file");
        return 1;
    }
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::puts(line);
    }
    std::fclose(in);
    return 0;
}
