// Copies a file to standard output character by character.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s file_to_read\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("fopen failed");
        return 2;
    }
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        std::putc(c, stdout);
    }
    std::fclose(in);
    return 0;
}
