// Prints 1000 numbered lines, counting down, each showing what is left of
// the program's name as the start moves one character along per line.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc < 2) {
        std::printf("Usage: %s [number]\n", name);
        return 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "-") == 0) {
        return 0;
    }
    const std::size_t length = std::strlen(name);
    std::size_t start = 0;
    for (std::int32_t line = 1000; line >= 1; --line) {
        // Past the end of the name there is nothing left: the empty text.
        std::printf("%d: %s\n", line, name + start);
        if (start < length) {
            ++start;
        }
    }
    return 0;
}
