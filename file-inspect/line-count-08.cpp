// Reads a file word by word and reports how many of its lines hold a word.
#include <cctype>
#include <cstdint>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s <input file>\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::puts("Failed to open input file for reading");
        return 1;
    }
    std::uint32_t lines = 0;
    bool counted = false; // the current line has already been counted
    char word[1024];
    for (;;) {
        // Skip the white space before the next word, noting line ends.
        int c;
        while ((c = std::fgetc(in)) != EOF && std::isspace(c)) {
            if (c == '\n') {
                counted = false;
            }
        }
        if (c == EOF || std::ungetc(c, in) == EOF) {
            break;
        }
        // A word longer than the buffer is read in several pieces; they all
        // lie on the same line. The byte just pushed back starts a word, so
        // one is always found.
        if (std::fscanf(in, "%1023s", word) == 1 && !counted) {
            ++lines;
            counted = true;
        }
    }
    std::fclose(in);
    std::printf("Total lines read: %d\n", static_cast<std::int32_t>(lines));
    return 0;
}
