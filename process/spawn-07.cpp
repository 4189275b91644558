// Reads from its own standard output descriptor; when that gives end of input
// at once, forks and reports the child's process id without waiting.
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

int main() {
    char id[4];
    if (read(1, id, sizeof id) != 0) {
        std::perror("Read");
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);  // the child has no work
    }
    if (child < 0) {
        // No child to report on.
        std::perror("fork");
        return -1;
    }
    std::printf("Parent: child process ID is %u\n", static_cast<unsigned>(child));
    return 0;
}
