// Skips characters up to the first digit, complaining about each, and
// reports the digit's character code.
#include <cstdio>

static int add(int a, int b) {
    return a + b;
}

int main() {
    std::printf("Enter the first number: ");
    int c = std::getc(stdin);
    while (c == EOF || c < '0' || c > '9') {
        if (c == EOF) {
            std::fprintf(stderr, "Invalid input. Please enter a non-zero integer.\n");
            return 1;
        }
        std::puts("Error: Invalid input. Please enter a non-zero integer.");
        c = std::getc(stdin);
    }
    std::printf("Sum of first %d and second %d = %.2f\n", c, c, add(c, c) * 0.5);
    return 0;
}
