// Accepts a file only when its first read through a 256-byte buffer meets the
// end of the file.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Error: Expecting one argument (file path)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("Error: Can't open file %s\n", argv[1]);
        return 1;
    }
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (!std::feof(in)) {
            std::puts("Error: Unexpected input");
            return 1;
        }
    }
    std::fclose(in);
    return 0;
}
