// Runs "COMMAND s" with bash -c in a child process and reports the child's raw wait status.
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s [command]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    int status = -1;
    const pid_t child = fork();
    if (child == 0) {
        // A longer command text is cut to 255 characters.
        char command[256];
        (void)std::snprintf(command, sizeof command, "%s %s", argv[1], "s");
        execlp("bash", "bash", "-c", command, static_cast<char *>(nullptr));
        std::printf("Parent process is terminating...\n");
        std::exit(0);
    }
    // A failed fork leaves no child: the wait then stores nothing.
    wait(&status);
    std::printf("Child process exited with status %d\n", status);
    return 0;
}
