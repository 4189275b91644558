// Checks that its one argument matches itself.
#include <cstdio>
#include <cstring>

// Needs exactly one argument, or it ends with status 1; input is argv[1] itself, so even an empty
// one matches.
int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc != 2) {
        std::printf("Usage: %s <input>\n", name);
        return 1;
    }
    const char *input = argv[1];
    if (std::strcmp(input, argv[1]) == 0) {
        std::puts("Input matches");
    }
    return 0;
}
