// Expects an empty line, then adds two integers.
#include <cstdint>
#include <cstdio>

// The first character must be a newline, so numbers typed straight away are refused before any
// scan.
int main() {
    if (std::getc(stdin) != '\n') {
        std::puts("Error: Invalid input");
        return 1;
    }
    int a = 0;
    int b = 0;
    if (std::scanf("%d %d", &a, &b) != 2) {
        std::puts("Error: Invalid input");
        return 1;
    }
    // Adding as unsigned avoids signed overflow: 2147483647 and 1 are reported as -2147483648.00.
    std::int32_t sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                                 static_cast<std::uint32_t>(b));
    std::printf("The sum of %.2f and %.2f is %.2f\n", static_cast<double>(a),
                static_cast<double>(b), static_cast<double>(sum));
    return 0;
}
