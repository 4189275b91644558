// Succeeds silently when its one argument reads as zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::puts("Error: Invalid number of arguments");
        return 1;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    if (number != 0) {
        std::puts("Error: Invalid input");
        return 2;
    }
    return 0;
}
