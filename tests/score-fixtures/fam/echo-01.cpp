// Copies the start of a file, leaves its output open (a fixture of the
// analyser scorer's tests: only its lines matter).
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) return 1;
    char block[16] = {};
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) return 1;
    std::fread(block,
               1,
               sizeof block
                   - 1,
               in);
    std::fclose(in);
    std::printf("%s", block);
    // The copy.


    std::FILE *out = std::fopen("copy", "w");
    if (out == nullptr) return 1;
    std::fputs(block, out);
    return 0;
}
