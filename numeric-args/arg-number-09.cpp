// Prints its one argument as a number; any other count is shown as invalid
// input together with the first argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        // Without arguments there is no first argument to show.
        const char *first = argc > 1 ? argv[1] : "(null)";
        std::printf("Invalid input: %s\n", first);
        return 1;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("%d\n", number);
    return 0;
}
