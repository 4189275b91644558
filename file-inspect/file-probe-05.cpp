// Prints the target of a symbolic link whose file can be opened.
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s inputfile\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    char target[1025];
    ssize_t length = readlink(argv[1], target, sizeof target - 1);
    if (length < 0) {
        std::perror("readlink()");
        return 2;
    }
    target[length] = '\0';
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("fopen()");
        return 3;
    }
    std::printf("%s", target);
    std::fclose(in);
    return 0;
}
