// Reads one block from standard input and writes its first line without
// white space and without the characters ! # ( ?.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

int main() {
    std::printf("Enter a command (line separated by spaces): ");
    char buffer[1024];
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0) {
            errno = 0;
        }
        std::perror("Error: unable to read from standard input");
        return 1;
    }
    for (ssize_t i = 0; i < got; ++i) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (c == '\n') {
            break;
        }
        if (std::isspace(c) || c == '!' || c == '#' || c == '(' || c == '?') {
            continue;
        }
        std::putchar(c);
    }
    return 0;
}
