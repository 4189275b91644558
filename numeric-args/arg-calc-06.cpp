// Prints the program's own name and its first three arguments as numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    // Words 0 to 3 of the argument vector; a word that is not there reads as 0.
    std::int32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        numbers[i] = i < argc ? static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)) : 0;
    }
    std::printf("%d\n", numbers[0]);
    std::printf("%d\n", numbers[1]);
    std::printf("%d\n", numbers[2]);
    std::printf("%.2f\n", static_cast<double>(numbers[3]));
    return 0;
}
