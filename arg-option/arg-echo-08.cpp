// Shows an example command line built from its own name and its one argument.
#include <cstdio>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc != 2) {
        std::printf("Usage: %s [-p]\n", name);
        return -1;
    }
    std::puts("Example usage:");
    std::printf("  %s %s\n", name, argv[1]);
    return 0;
}
