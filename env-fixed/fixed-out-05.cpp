// Prints a usage line for a program whose name is not known.
#include <cstdio>

int main() {
    // The name is missing; it shows as "(null)".
    std::printf("Usage: %s [program arguments]\n", "(null)");
    return 0;
}
