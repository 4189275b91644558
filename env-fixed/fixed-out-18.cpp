// Prints the usage line for an input file and ends with status 255.
#include <cstdio>

int main() {
    std::printf("Usage: %s [input file]\n", "input_file.txt");
    return 255;
}
