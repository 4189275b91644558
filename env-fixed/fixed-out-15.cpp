// Prints a usage line for a program whose name is not known, and fails.
#include <cstdio>

int main() {
    // The name is missing; it shows as "(null)".
    std::fprintf(stderr, "Usage: %s [input file] [output file]\n", "(null)");
    return 1;
}
