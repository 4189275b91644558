// Reads the first argument (or the word "input.txt") with strtol and prints
// the bits of the 64-bit result as an unsigned number.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    const char *word = argc > 1 ? argv[1] : "input.txt";
    const long result = std::strtol(word, nullptr, 10);
    std::printf("Result: %lu\n", static_cast<unsigned long>(result));
    return 0;
}
