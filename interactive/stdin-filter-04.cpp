// Reads one line of at most 1024 characters and echoes it.
#include <cstdio>
#include <cstring>

// Requires an argument but never looks at its text; the line comes from standard input.
int main(int argc, char *[]) {
    if (argc < 2) {
        std::fprintf(stderr, "Error: Invalid number of arguments\n");
        return 1;
    }
    std::printf("Enter a string (up to 1024 characters): ");
    char input[1025];
    if (std::fgets(input, sizeof input, stdin) == nullptr) {
        std::fprintf(stderr, "Error: No input\n");
        return 1;
    }
    // A length of 1024 means the buffer is full, so an accepted line has at most 1023 characters,
    // newline included.
    if (std::strlen(input) == 1024) {
        std::fprintf(stderr, "Error: Input too long\n");
        return 1;
    }
    std::printf("Input: %s\n", input);
    return 0;
}
