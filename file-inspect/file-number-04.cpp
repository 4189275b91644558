// Prints the positive integers at the start of a file and then the number
// that ended them, or notes that the file ran out.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2 || argv[1][0] == '-') {
        std::printf("Error: invalid number of arguments\n");
        return -1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("Error: could not open file %s\n", argv[1]);
        return -2;
    }
    // The last number converted; 0 until one is.
    int number = 0;
    while (std::fscanf(in, "%d", &number) == 1 && number > 0) {
        std::printf("%d ", number);
        (void)std::fscanf(in, "\n");
    }
    if (std::feof(in)) {
        std::printf("Error: input file empty\n");
    } else {
        std::printf("Input file has %d lines\n", number);
    }
    std::fclose(in);
    return 0;
}
