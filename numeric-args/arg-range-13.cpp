// Needs at least nine arguments; prints the first one as a number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 10) {
        std::puts("Invalid number of arguments");
        return 255;
    }
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
    std::printf("%d\n", number);
    return 0;
}
