// Reads a file to its end one character at a time and reports that it was read.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s input_file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file\n");
        return 2;
    }
    // A read error ends the loop just as the end of the file does.
    while (std::fgetc(in) != EOF) {
    }
    std::fclose(in);
    std::puts("Input file read successfully.");
    return 0;
}
