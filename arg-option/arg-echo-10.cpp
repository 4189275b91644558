// Names its first argument as the input file (the file is not opened).
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::puts("Usage: ./a.out [input file]");
        return 1;
    }
    std::printf("INPUT FILE: %s\n", argv[1]);
    return 0;
}
