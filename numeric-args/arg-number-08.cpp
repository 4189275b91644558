// Prints its one argument as the entered value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s program_name\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const std::int32_t value = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("Entered value is: %d\n", value);
    return 0;
}
