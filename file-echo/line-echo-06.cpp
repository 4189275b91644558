// Copies a file to standard output through a 32-byte line buffer. The word
// BASH is not taken as a file name: it asks for the usage line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2 || std::strcmp(argv[1], "BASH") == 0) {
        std::printf("Usage: %s BASH\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 0;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("fopen");
        std::exit(1);
    }
    char line[32];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("%s", line);
    }
    std::fclose(in);
    return 0;
}
