// Writes every line of a file followed by a newline; an unopenable file is
// named in the complaint.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Error: cannot open file '%s'\n", argv[1]);
        std::exit(1);
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::puts(line);
    }
    std::fclose(in);
    return 0;
}
