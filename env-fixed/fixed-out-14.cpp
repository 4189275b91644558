// Prints the same line over and over until the output can no longer be
// written (a reader that goes away normally ends it by SIGPIPE).
#include <cstdio>

int main() {
    const char *mark = "!";
    for (;;) {
        if (std::printf("%d %c %f\n", 10, mark[0], 0.0) < 0) {
            return 1;
        }
    }
}
