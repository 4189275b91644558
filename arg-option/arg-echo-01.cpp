// Replaces each argument by the word before it written twice and prints the
// last word: the program's name 2^n times for n arguments (at most four).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc > 5) {
        std::puts("Error: too many arguments");
        return 1;
    }
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    // Each replacement is held in storage of its own; the previous one is
    // released once the next has been formed from it.
    const char *last = name;
    char *owned = nullptr;
    for (int i = 1; i < argc; ++i) {
        // At most four doublings of an argument vector's worth of text: the
        // size cannot overflow.
        const std::size_t length = std::strlen(last);
        char *doubled = static_cast<char *>(std::malloc(2 * length + 1));
        if (doubled == nullptr) {
            std::fputs("Error: out of memory\n", stderr);
            std::free(owned);
            return 1;
        }
        std::memcpy(doubled, last, length);
        std::memcpy(doubled + length, last, length);
        doubled[2 * length] = '\0';
        std::free(owned);
        owned = doubled;
        last = doubled;
    }
    std::puts(last);
    std::free(owned);
    return 0;
}
