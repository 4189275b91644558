// Greets "BASH" given as the first argument; anything else gets the usage line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc >= 2 && std::strcmp(argv[1], "BASH") == 0) {
        std::puts("Hello, BASH!");
        return 0;
    }
    std::fprintf(stderr, "Usage: %s [-h] [--help]\n", name);
    std::exit(1);
}
