// Prints a fixed input text.
#include <cstdio>

int main() {
    std::printf("Input: %s\n", "abc");
    return 0;
}
