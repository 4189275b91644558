// Runs a command with one argument through the shell: "command argument".
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::printf("Usage: %s [command] [args]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // The command line is made of the first two arguments; a missing second
    // one leaves the command without an argument. It is cut to 49 characters.
    char command[50];
    (void)std::snprintf(command, sizeof command, "%s %s", argv[1], argc > 2 ? argv[2] : "");
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    const int status = std::system(command);
    static_cast<void>(status);  // the command's outcome is not reported
    return 0;
}
