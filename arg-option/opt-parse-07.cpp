// Scans its options with getopt ("h"); -h gives the help. After the scan,
// which moves option words ahead of the others, a first word "-" prints a line.
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    int opt;
    while ((opt = getopt(argc, argv, "h")) != -1) {
        if (opt == 'h') {
            std::printf("Usage: %s [OPTION]...\n", name);
            std::puts("");
            std::puts("  -h                       This help message");
            return 0;
        }
        // Other letters: getopt has written its own diagnostic.
    }
    if (argc > 1 && std::strcmp(argv[1], "-") == 0) {
        std::puts("Optimizing for loop invaritant code motion...");
    }
    return 0;
}
