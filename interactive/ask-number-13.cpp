// Asks for a decimal number, then complains whatever was typed.
#include <cstdio>

int main(int argc, char *[]) {
    std::printf("Enter a decimal number: ");
    int ignored = 0;
    if (std::scanf("%d", &ignored) != 1) {
        ignored = 0;
    }
    if (argc <= 1) {
        std::puts("Please enter decimal number:");
        return 255;
    }
    std::puts("Invalid decimal input!");
    return 254;
}
