// Opens a file after checking that it may be read, and asks for a temporary
// name (a fixture of the analyser scorer's tests: only its lines matter).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[]) {
    if (argc != 2 || access(argv[1], R_OK) != 0) {
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        return 1;
    }
    char *name = tempnam(nullptr, "x");
    std::free(name);
    std::fclose(in);
    return 0;
}
