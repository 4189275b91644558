// Prints the invalid-input message.
#include <cstdio>

int main() {
    std::puts("Invalid input.");
    return 0;
}
