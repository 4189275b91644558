// Copies the first line of standard input without its newline.
#include <cstdio>

int main() {
    for (;;) {
        int c = std::getc(stdin);
        if (c == '\n' || c == EOF) {
            return 0;
        }
        std::putchar(c);
    }
}
