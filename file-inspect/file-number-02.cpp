// Reads five pairs of numbers in single precision and reports the last pair,
// the sum of all ten numbers and how many were taken.
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s <input file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::printf("Input file not found: %s\n", argv[1]);
        return 1;
    }
    float sum = 0.0f;
    float total = 0.0f;
    // A read that finds no number leaves its variable as it was; before the
    // first number is found that is 0.
    float first = 0.0f;
    float second = 0.0f;
    for (int pair = 0; pair < 5; ++pair) {
        (void)std::fscanf(in, "%g", &first);
        (void)std::fscanf(in, "%g", &second);
        const float pairSum = first + second;
        sum = sum + pairSum;
        total = total + 2.0f;
    }
    std::printf("Minimum: %.2f\nMaximum: %.2f\nSum: %.2f\nTotal: %.2f\n", static_cast<double>(first),
                static_cast<double>(second), static_cast<double>(sum), static_cast<double>(total));
    std::fclose(in);
    return 0;
}
