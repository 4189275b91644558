// Writes the DCE count for "--help" or no argument, the usage line otherwise.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc >= 2 && std::strcmp(argv[1], "--help") != 0) {
        std::printf("Usage: %s [-h]\n", name);
        return 1;
    }
    std::printf("DCE: %d\n", 11);
    return 0;
}
