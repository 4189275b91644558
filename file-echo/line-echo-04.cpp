// Writes every line of a file twice: once as read, once followed by a newline.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <input file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file.");
        return 2;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("%s", line);
        std::puts(line);
    }
    std::fclose(in);
    return 0;
}
