// Tells on two lines how the first argument compares with zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // A missing argument reads as an empty one, that is as 0.
    const char *text = argc > 1 ? argv[1] : "";
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    if (number > 0) {
        std::printf("The number %d is greater than zero.\n", number);
    } else {
        std::printf("The number %d is less than or equal to zero.\n", number);
    }
    if (number >= 0) {
        std::printf("The number %d is greater than or equal to zero.\n", number);
    } else {
        std::printf("The number %d is less than zero.\n", number);
    }
    return 0;
}
