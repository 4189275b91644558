// Prints its one argument as a number after the label "Input:".
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Invalid arguments! Enter the input file as argument.");
        return 0;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("Input: %d\n", number);
    return 0;
}
