// Reports the same unrecognized argument three times.
#include <cstdio>

int main() {
    for (int i = 0; i < 3; ++i) {
        std::printf("Unrecognized argument: %s\n", "/usr/bin/bsh");
    }
    return 0;
}
