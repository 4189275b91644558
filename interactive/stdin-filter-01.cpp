// Skims the first 1024 bytes of a file, then asks for a string through a
// one-byte line buffer and prints the emptied buffer as a line.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: cannot open input file\n");
        return 1;
    }
    for (int i = 0; i < 1024; ++i) {
        if (std::fgetc(in) == EOF) {
            break;
        }
    }
    std::fclose(in);

    std::printf("Enter a string: ");
    char line[1];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        std::perror("Error: cannot read input\n");
        return 1;
    }
    line[0] = '\0';
    std::puts(line);
    return 0;
}
