// Echoes a file line by line, each piece of up to 255 bytes behind "Input: ".
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: Could not open input file.");
        std::exit(1);
    }
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::printf("Input: %s\n", line);
    }
    std::fclose(in);
    return 0;
}
