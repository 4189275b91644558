// Writes every line of a file followed by a newline, from a function of its own.
#include <cstdio>
#include <cstdlib>

static int runFile(const char *path) {
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror("Error: Failed to open file");
        std::exit(1);
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::puts(line);
    }
    std::fclose(in);
    return 0;
}

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    return runFile(argv[1]);
}
