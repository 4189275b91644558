// Prints the number one in fixed-point form.
#include <cstdio>

int main() {
    std::printf("%f\n", 1.0);
    return 0;
}
