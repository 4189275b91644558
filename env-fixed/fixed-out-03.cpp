// Prints the words of a shell command, one per line.
#include <cstdio>

int main() {
    std::puts("/bin/sh");
    std::puts("-c");
    std::puts("test.ba");
    return 0;
}
