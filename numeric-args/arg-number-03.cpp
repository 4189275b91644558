// Prints the first argument as a floating-point number with three decimals,
// refusing negative values.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::printf("Usage: %s [<command line parameters>]\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    const double number = std::strtod(argv[1], nullptr);
    if (number < 0.0) {
        std::puts("Error: Negative values not allowed.");
    } else {
        std::printf("%.3f\n", number);
    }
    return 0;
}
