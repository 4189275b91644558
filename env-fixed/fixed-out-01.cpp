// Prints each entry of a small command table beside the entry after it.
#include <cstdio>

int main() {
    const char *const table[] = {"test.bsh", "/bin/bash", "-c"};
    const int count = static_cast<int>(sizeof table / sizeof table[0]);
    // The last entry has no successor and so starts no line of its own.
    for (int i = 0; i + 1 < count; ++i) {
        std::printf("%s %s\n", table[i], table[i + 1]);
    }
    return 0;
}
