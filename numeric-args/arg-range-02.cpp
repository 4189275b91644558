// Reads a non-negative integer from the first argument and prints it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::puts("Enter an integer:");
        std::fputs("Error: Invalid input.\n", stderr);
        return 1;
    }
    // Read as sscanf("%d") would: an argument of white space only is the end
    // of input (no conversion at all), text without leading digits converts
    // nothing and leaves the value at 0, and the number keeps the low 32 bits
    // of its 64-bit value. strtol does the conversion so that out-of-range
    // text stays well defined.
    const char *text = argv[1];
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p == '\0') {
        std::puts("Invalid input.");
        return 2;
    }
    const std::int32_t value = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    if (value < 0) {
        std::puts("Invalid input.");
        return 2;
    }
    std::printf("%d\n", value);
    return 0;
}
