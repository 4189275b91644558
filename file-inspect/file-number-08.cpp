// Prints the integers at the start of a file, one per line.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s <file.bsh>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("Error: could not open file for reading\n");
        return 1;
    }
    int number = 0;
    while (std::fscanf(in, "%d", &number) == 1) {
        std::printf("%d\n", number);
    }
    return 0;
}
