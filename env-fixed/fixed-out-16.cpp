// Prints six with four decimals.
#include <cstdio>

int main() {
    std::printf("%.4f\n", 6.0);
    return 0;
}
