// Runs the named program, without arguments, in a child process and waits for it.
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <command line arguments>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        char *const args[] = {argv[1], nullptr};
        execvp(argv[1], args);
        _exit(1);
    }
    if (child == -1) {
        std::printf("Error: Cannot fork or execvp.\n");
        return 1;
    }
    waitpid(child, nullptr, 0);
    return 0;
}
