// Accepts a whole number that is not negative and prints its ceiling.
#include <cstdio>

// Smallest whole number not below a, keeping the sign of a zero result.
static double ceiling(double a) {
    // NaN, infinities and values of 2^52 and beyond are already whole.
    if (!(a > -4503599627370496.0 && a < 4503599627370496.0)) {
        return a;
    }
    double t = static_cast<double>(static_cast<long long>(a));
    if (t < a) {
        t += 1.0;
    }
    if (t == 0.0) {
        t = a * 0.0;
    }
    return t;
}

int main() {
    std::printf("Enter a number: ");
    double a = 0.0;
    if (std::fscanf(stdin, "%lf", &a) != 1) {
        std::printf("Error: Improper input. ");
        return 1;
    }
    double c = ceiling(a);
    double magnitude = c < 0.0 ? -c : c;
    if (a == magnitude) {
        std::printf("%.2lf\n", c);
        return 0;
    }
    std::printf("Error: Improper input. ");
    return 1;
}
