// Hands its one argument to the shell; only a shell that cannot be started is an error.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [command]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    if (std::system(argv[1]) == -1) {
        std::perror("Error during execution");
        return 1;
    }
    return 0;
}
