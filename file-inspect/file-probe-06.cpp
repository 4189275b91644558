// Opens a file, takes note on standard error and prints a fixed line.
#include <cstdio>

static void my_lock() {
    std::fputs("My Lock\n", stderr);
}

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Error: Could not open %s for reading.\n", argv[1]);
        return 1;
    }
    my_lock();
    std::puts("Inliner Heuriistics optimizaatios");
    std::fclose(in);
    return 0;
}
