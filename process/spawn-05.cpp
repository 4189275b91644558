// Replaces itself with echo, else ls, else cd, the argument as the program's name.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2 || argv[1][0] != '-') {
        std::fprintf(stderr, "Usage: %s [command]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    char *const args[] = {argv[1], nullptr};
    execvp("echo", args);
    execvp("ls", args);
    execvp("cd", args);
    std::perror("Failed to exec");
    return 1;
}
