// Runs its argument through the shell (a fixture of the analyser scorer's
// tests: only its lines matter).
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s command\n", argv[0]);
        return 1;
    }
    std::printf("Running %s\n", argv[1]);
    std::fflush(stdout);


    std::system(argv[1]);
    std::system(argv[1]);
    return 0;
}
