// Runs input.bsh, found through the search path, and reports whether it succeeded.
#include <cstdio>
#include <cstdlib>

int main() {
    char command[] = "input.bsh";
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    if (std::system(command) != 0) {
        std::fprintf(stderr, "Failed to execute program\n");
        return 1;
    }
    std::printf("Successful execution!\n");
    return 0;
}
