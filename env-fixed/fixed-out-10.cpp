// Prints a number read in base 16 from a text that holds no digits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main() {
    // No text is supplied; the empty text stands for it and reads as 0.
    const char *text = "";
    std::int32_t number = static_cast<std::int32_t>(std::strtol(text, nullptr, 16));
    std::printf("%d\n", number);
    return 0;
}
