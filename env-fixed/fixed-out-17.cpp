// Prints a single-precision constant in fixed-point form.
#include <cstdio>

int main() {
    const float ratio = 0.196103379f;
    std::printf("%f\n", static_cast<double>(ratio));
    return 0;
}
