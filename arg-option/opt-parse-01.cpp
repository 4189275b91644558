// Answers "--help" or "-h" as the first argument with a usage line; rejects
// every other command line.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: %s [arguments]\n", name);
        return 0;
    }
    if (argc == 2) {
        std::fputs("Error: Invalid argument\n", stderr);
        return 1;
    }
    // No argument at all is a wrong count just as two or more are.
    std::fputs("Error: Invalid argument length\n", stderr);
    return 1;
}
