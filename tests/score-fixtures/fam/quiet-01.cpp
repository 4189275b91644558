// Prints a fixed line (a fixture of the analyser scorer's tests).
#include <cstdio>

int main() {
    std::puts("quiet");
    return 0;
}
