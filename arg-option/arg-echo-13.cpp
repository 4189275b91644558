// Accepts exactly one argument and prints nothing.
#include <cstdio>

int main(int argc, char *[]) {
    if (argc != 2) {
        std::puts("Error: Invalid number of arguments.");
        return 1;
    }
    return 0;
}
