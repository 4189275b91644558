// Answers "hello" alone with "hello world", and a first word "world"
// among several with "world".
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc == 2) {
        if (std::strcmp(argv[1], "hello") == 0) {
            std::puts("hello world");
        }
    } else if (argc > 2) {
        if (std::strcmp(argv[1], "world") == 0) {
            std::puts("world");
        }
    }
    return 0;
}
