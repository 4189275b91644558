// Runs the command given as the first argument through the shell, reports
// the outcome, then waits for its own process id and reports that wait.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    const pid_t self = getpid();
    // Without an argument the shell is only asked whether it is there.
    const char *command = argc > 1 ? argv[1] : nullptr;
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    const int status = std::system(command);
    if (status != 0) {
        std::fprintf(stderr, "Error: Failed to execute %s\n", command != nullptr ? command : "(null)");
        return 1;
    }
    std::printf("Process status: %d\n", 0);

    int waited = 0;
    if (waitpid(self, &waited, 0) == -1) {
        std::perror("Error while waiting for process");
        return 1;
    }
    if (WIFEXITED(waited)) {
        std::printf("Final status: %d\n", WEXITSTATUS(waited));
        return 0;
    }
    std::fprintf(stderr, "Error: Process did not exit cleanly\n");
    std::perror("Error while waiting for process");
    return 1;
}
