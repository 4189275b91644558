// Writes each character of the first line on a line of its own.
#include <cstdio>

int main() {
    for (;;) {
        int c = std::getc(stdin);
        if (c == '\n' || c == EOF) {
            return 0;
        }
        std::putchar(c);
        std::putchar('\n');
    }
}
