// Prints its arguments in pairs, a word and a number, then accepts "--help"
// as the ninth argument or names the tenth as unknown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::int32_t value = static_cast<std::int32_t>(std::strtol(argv[i + 1], nullptr, 10));
        std::printf("%s %d\n", argv[i], value);
    }
    if (argc > 9 && std::strcmp(argv[9], "--help") == 0) {
        return 0;
    }
    // Without a tenth argument the message shows "(null)" in its place.
    const char *tenth = argc > 10 ? argv[10] : "(null)";
    std::printf("Unknown argument '%s'.\n", tenth);
    return 1;
}
