// Prints its help for one argument other than "help", an error line otherwise.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc == 2 && std::strcmp(argv[1], "help") != 0) {
        std::printf("Usage: %s [options] input_file\n", name);
        std::puts("Options:\n");
        std::puts("-i <input_file> - Input file name.\n");
    } else {
        std::puts("Error: Invalid input file\n");
    }
    return 0;
}
