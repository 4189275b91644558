// Checks that the argument is a positive number, then waits for one character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    std::int32_t number = 0;
    if (argc >= 2) {
        number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    }
    if (number <= 0) {
        std::puts("Error: Invalid input");
        return 1;
    }
    std::puts("Enter a positive number");
    // Only the wait matters: the character (or the end of input) is not used.
    (void)std::getc(stdin);
    return 0;
}
