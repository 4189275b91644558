// Picks the input kind from the first character of its one argument.
#include <cstdio>

// cppcheck-suppress constParameter ; main keeps the parameter types the language gives it
int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fputs("Invalid number of arguments.\n", stderr);
        return 1;
    }
    const char *arg = argv[1];
    const char kind = arg[0];
    switch (kind) {
    case 'a':
        std::printf("File: %s\n", arg);
        std::fprintf(stderr, "Unknown input format (%c).\n", kind);
        return 0;
    case 'c':
        std::fputs("Error: Cannot read from stdin.\n", stderr);
        return 1;
    case 'd':
        std::printf("Input is from real: %s\n", arg);
        return 0;
    case 'f':
        std::printf("Input is from file: %s\n", arg);
        return 0;
    case 'i':
    case 'r':
        std::fputs("Invalid number of arguments.\n", stderr);
        return 1;
    case 's':
        std::puts("Input is symbolic.");
        return 0;
    default:
        // An empty argument gives its terminating zero byte here.
        std::fprintf(stderr, "Unknown input format (%c).\n", kind);
        return 0;
    }
}
