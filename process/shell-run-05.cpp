// Runs my_program, found through the search path, and reports whether it succeeded.
#include <cstdio>
#include <cstdlib>

int main() {
    // NOLINTNEXTLINE(cert-env33-c): running the command through the shell is what this program does
    if (std::system("my_program") != 0) {
        std::perror("Error: ");
        return 1;
    }
    std::printf("Program executed successfully\n");
    return 0;
}
