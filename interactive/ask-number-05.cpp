// Maps a single-precision number to a small integer: 1 for 0.5, the size of
// the integer part inside (0, 1] and [-2, -1), 0 everywhere else.
#include <cstdio>

int main() {
    std::printf("Please enter a number (float or integer): ");
    float x = 0.0f;
    if (std::scanf("%f", &x) != 1) {
        std::puts("Invalid input.");
        return 1;
    }
    int output = 0;
    if ((x > 0.0f && x <= 1.0f) || (x >= -2.0f && x < -1.0f)) {
        if (x == 0.5f) {
            output = 1;
        } else {
            int whole = static_cast<int>(x);
            output = whole < 0 ? -whole : whole;
        }
    }
    std::printf("Input: %.3e\n", static_cast<double>(x));
    std::printf("Output: %d\n", output);
    return 0;
}
