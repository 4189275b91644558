// Passes lowercase letters through and complains about every other character.
#include <cstdio>

int main() {
    for (;;) {
        int c = std::getc(stdin);
        if (c == EOF) {
            return 0;
        }
        if (c >= 'a' && c <= 'z') {
            std::putchar(c);
        } else {
            std::puts("Error: input not in alphabet.\n");
        }
    }
}
