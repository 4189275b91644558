// Divides -3.14 by the square of the argument, in single precision.
#include <cstdio>
#include <cstdlib>
#include <limits>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [input file]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // Every step is stored in a float so that each is rounded to single precision.
    const double read = std::strtod(argv[1], nullptr);
    const float number = static_cast<float>(read);
    const float square = number * number;
    const float numerator = -3.14f;
    // A square of zero gives -infinity, written out instead of dividing by zero.
    const float quotient = square == 0.0f ? -std::numeric_limits<float>::infinity() : numerator / square;
    if (quotient == 0.0f) {
        std::fputs("Error: input file not found or non-numeric value\n", stderr);
        return 2;
    }
    std::printf("%16.16e\n", static_cast<double>(quotient));
    return 0;
}
