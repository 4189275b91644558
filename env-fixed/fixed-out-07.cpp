// Prints a fixed input and output value.
#include <cstdio>

static void cfo_cf() {
    std::printf("Input: %d\n", 256);
    std::printf("Output: %d\n", 1);
}

int main() {
    cfo_cf();
    return 0;
}
