// Reports an invalid input file and fails.
#include <cstdio>

int main() {
    std::fprintf(stderr, "Error: Invalid input file\n");
    return 1;
}
