// Doubles a single-precision number and tells whether the difference from
// the original is negligible.
#include <cstdio>

int main() {
    std::puts("Enter a number:");
    float x = 0.0f;
    if (std::scanf("%f", &x) != 1) {
        std::puts("Invalid input.");
        return 1;
    }
    float d = x + x;
    float diff = d - x;
    float magnitude = diff < 0.0f ? -diff : diff;
    if (static_cast<double>(magnitude) < 0.00001) {
        std::printf("The number is approximately %f\n", static_cast<double>(d));
    } else {
        std::printf("The number is slightly less than %.2f\n", static_cast<double>(d));
    }
    return 0;
}
