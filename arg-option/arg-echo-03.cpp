// Echoes a non-empty first argument; otherwise asks for one.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc >= 2 && argv[1][0] != '\0') {
        std::puts(argv[1]);
        return 0;
    }
    std::fputs("Please enter a non-empty string: ", stdout);
    return 0;
}
