// Reads one number from a file and prints it with eight decimals.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: atanhl <input_file>\n");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("Error: Could not open input file\n");
        return 1;
    }
    // Stays 0 when the file does not begin with a number.
    double value = 0.0;
    (void)std::fscanf(in, "%lf", &value);
    std::fclose(in);
    std::printf("%.8f\n", value);
    return 0;
}
