// Runs one command through the shell and ends with the shell's wait status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    char *command = strdup(argv[1]);
    if (command == nullptr) {
        std::perror("strdup");
        return 1;
    }
    // Not flushed: on a pipe or file this line follows the command's output.
    std::printf("Compiling and executing program ...\n");
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    const int status = std::system(command);
    std::free(command);
    // The parent sees the low eight bits of the raw wait status.
    return status;
}
