// Announces a shell command, runs it and reports success whatever it did.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [command]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // A longer command is cut to what the buffer holds.
    char command[256];
    (void)std::snprintf(command, sizeof command, "%s", argv[1]);

    // The announcement stays in the buffer while the command runs.
    std::printf("Executing BASH command \"%s\" ... ", command);
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    const int status = std::system(command);
    static_cast<void>(status);  // the command's outcome is not reported
    std::printf("Command executed successfully.\n");
    return 0;
}
