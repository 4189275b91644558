// Copies one read of up to 1024 bytes from standard input to standard output.
#include <cstdio>
#include <unistd.h>

int main(int argc, char *[]) {
    if (argc != 2) {
        std::puts("Please provide one argument: input filename");
        return 1;
    }
    char buffer[1024];
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0) {
        std::perror("Error reading input file\n");
        return 1;
    }
    ssize_t written = write(1, buffer, static_cast<size_t>(got));
    if (written != got) {
        std::perror("Error writing to output file\n");
        return 1;
    }
    return 0;
}
