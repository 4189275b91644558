// Accepts b only when 0 + b is exactly 9 or -9 in single precision.
#include <cstdio>

int main() {
    std::printf("Enter b value: ");
    float a = 0.0f;
    float b = 0.0f;
    if (std::scanf("%f", &b) != 1) {
        std::puts("Invalid input!");
        return 1;
    }
    float sum = a + b;
    if (sum == 9.0f || sum == -9.0f) {
        std::printf("%f + %f = %.2f\n", static_cast<double>(a), static_cast<double>(b),
                    static_cast<double>(sum));
        return 0;
    }
    std::puts("Invalid input!");
    return 1;
}
