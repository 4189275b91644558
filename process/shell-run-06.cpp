// Runs one command through the shell and echoes it, bash style.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *self = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc != 2 || std::strcmp(self, "bash") == 0) {
        std::printf("%s: Invalid command. Usage: %s <command>\n", "bash", self);
        return 1;
    }
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    if (std::system(argv[1]) != 0) {
        std::perror("Error running BASH");
        return 2;
    }
    std::printf("%s: %s\n", "bash", argv[1]);
    return 0;
}
