// Prints the value of the environment variable named "argv[1]".
#include <cstdio>
#include <cstdlib>

int main() {
    const char *value = std::getenv("argv[1]");
    if (value == nullptr) {
        std::fprintf(stderr, "Error: No such environment variable\n");
        return 1;
    }
    std::puts(value);
    return 0;
}
