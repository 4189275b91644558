// Reports its one argument as processed.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fputs("Error: Invalid number of arguments.\n", stderr);
        return 1;
    }
    std::printf("Processed input: %s\n", argv[1]);
    return 0;
}
