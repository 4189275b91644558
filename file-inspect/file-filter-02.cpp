// Checks that the first line of a file holds nothing but white space.
#include <cctype>
#include <cstdio>

// Reads character by character up to the first newline or the end of the file; an empty first line
// passes with status 0.
int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [input file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file\n");
        return 1;
    }
    for (;;) {
        int c = std::fgetc(in);
        // Tested before isspace, which also accepts '\n' and would carry the check into the second
        // line.
        if (c == EOF || c == '\n') {
            break;
        }
        if (std::isspace(c)) {
            continue;
        }
        std::fprintf(stderr, "Error: Non-space character found in input file\n");
        std::fclose(in);
        return 1;
    }
    std::fclose(in);
    return 0;
}
