// Echoes its one argument as a line.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Error: Please provide one argument.");
        return -1;
    }
    std::puts(argv[1]);
    return 0;
}
