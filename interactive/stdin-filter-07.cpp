// Asks nine times for a filename, keeps the last one, then asks for an
// integer argument.
#include <cstdio>

int main() {
    char filename[12] = "hello world";
    for (int i = 0; i < 9; ++i) {
        std::printf("Please enter a filename, max. 9 arguments: ");
        if (std::scanf("%11s", filename) != 1) {
            continue;  // at the end of input the buffer keeps its text
        }
    }
    std::printf("The filename is: %s\n", filename);
    std::printf("Please enter an integer argument (0-9): ");
    int argument = 0;
    if (std::scanf("%d", &argument) != 1) {
        argument = 0;
    }
    std::printf("File name: %s\n", filename);
    return 0;
}
