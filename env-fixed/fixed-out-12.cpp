// Prints a value before and after doubling it.
#include <cstdio>

int main() {
    int x = 5;
    std::printf("x: %d\n", x);
    x *= 2;
    std::printf("x: %d\n", x);
    return 0;
}
