// Writes every argument on a line of its own, each followed by one blank.
#include <cstdio>

int main(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        std::printf("%s", argv[i]);
        std::puts(" ");
    }
    return 0;
}
