// Fails when the first argument is the number 3.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void check_result(int result, const char *name) {
    if (result != 0) {
        std::fprintf(stderr, "Error: %s returned non-zero exit code\n", name);
        std::exit(1);
    }
}

int main(int argc, char *argv[]) {
    // A missing argument reads as an empty one, that is as 0.
    const char *text = argc > 1 ? argv[1] : "";
    const std::int32_t value = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    check_result(value == 3 ? 1 : 0, "expected value");
    return 0;
}
