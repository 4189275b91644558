// Opens a file and prints a fixed text.
#include <cstdio>
#include <cstdlib>

// The open serves only as a test: nothing is read, and the text appears only if it succeeds.
int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [<filename>]\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error: Cannot open file\n");
        std::exit(1);
    }
    // puts adds its own newline, so an empty line follows the text.
    std::puts("Instruction Scheuduling optimizaTIos, covers this part of the compiler Lex, "
              "and excersises this idea in C: sprintf\n");
    std::fclose(in);
    return 0;
}
