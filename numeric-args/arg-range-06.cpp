// Accepts only the texts "5" and "6" and prints the number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Error: Not enough arguments.");
        return 0;
    }
    // The whole text is compared, so "05", "+5" and "5x" are refused although strtol would read
    // each of them as 5.
    if (std::strcmp(argv[1], "5") == 0 || std::strcmp(argv[1], "6") == 0) {
        // Only 5 or 6 can come out here.
        const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
        std::printf("The input number is: %d\n", number);
    } else {
        std::puts("Error: Input must be numeric (e.g. 5 or 6)");
    }
    return 0;
}
