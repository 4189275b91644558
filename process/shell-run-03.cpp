// Runs input.bsh, found through the search path, and reports whether it succeeded.
#include <cstdio>
#include <cstdlib>

int main() {
    char command[] = "input.bsh";
    if (std::system(command) != 0) {
        std::fprintf(stderr, "Failed to execute program\n");
        return 1;
    }
    std::printf("Successful execution!\n");
    return 0;
}
