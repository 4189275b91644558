// Checks that a file holds at least 20 bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [input file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening input file\n");
        std::exit(1);
    }
    std::printf("Input: ");
    char buffer[20];
    if (std::fread(buffer, 1, sizeof buffer, in) != sizeof buffer) {
        // A file that is merely too short leaves no system error behind.
        if (!std::ferror(in)) {
            errno = 0;
        }
        std::perror("Error reading input file\n");
        std::exit(1);
    }
    std::fclose(in);
    return 0;
}
