// Copies a file to standard output from a child process; the parent waits.
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [<input file>]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Failed to open file: %s\n", argv[1]);
        return 1;
    }
    const pid_t child = fork();
    if (child == -1) {
        std::fclose(in);
        return 1;
    }
    if (child == 0) {
        int c;
        while ((c = std::fgetc(in)) != EOF) {
            std::putchar(c);
        }
        std::exit(0);  // flushes the copied text
    }
    wait(nullptr);
    std::fclose(in);
    return 0;
}
