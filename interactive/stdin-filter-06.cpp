// Checks one line: digits pass silently, backspaces and tabs are echoed,
// anything else is an error.
#include <cstdio>
#include <cstring>

int main() {
    for (;;) {
        int c = std::getc(stdin);
        if (c == '\n' || c == EOF) {
            return 0;
        }
        if (c == '\b' || c == '\t') {
            std::putchar(c);
        } else if (std::strchr("0123456789", c) == nullptr) {
            std::printf("Error: Invalid character '%c'\n", c);
            return 1;
        }
    }
}
