// Reads two numbers written as "a,b" from the first argument and checks that
// they are equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 3) {
        std::printf("Incorrect input! Usage: %s [a] [b]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // The text is read as sscanf("%d,%d") reads it: a number, a comma right
    // after it, a number; each number keeps the low 32 bits of its value.
    // Text that does not hold both numbers is invalid input.
    const char *text = argv[1];
    char *end = nullptr;
    const long first = std::strtol(text, &end, 10);
    if (end == text || *end != ',') {
        std::puts("Invalid input!");
        return 2;
    }
    const char *rest = end + 1;
    const long second = std::strtol(rest, &end, 10);
    if (end == rest) {
        std::puts("Invalid input!");
        return 2;
    }
    const std::int32_t a = static_cast<std::int32_t>(first);
    const std::int32_t b = static_cast<std::int32_t>(second);
    if (a == 0 && b < 0) {
        std::puts("Invalid input!");
        return 2;
    }
    if (a == b) {
        return 0;
    }
    std::printf("Error: The values of %d and %d are not equal.\n", a, b);
    return 3;
}
