// Reads a file word by word and counts the words that are a lone "#".
// Nothing is reported.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::puts("Error: Unable to open input file");
        return 1;
    }
    std::uint32_t hashes = 0;
    char word[1024];
    while (std::fscanf(in, "%1023s", word) == 1) {
        if (std::strlen(word) == sizeof word - 1) {
            // The word filled the buffer: drop the rest of it, so that its
            // tail is not taken for a word of its own.
            if (std::fscanf(in, "%*[^ \t\n\v\f\r]") == EOF) {
                break;
            }
            continue;
        }
        if (std::strcmp(word, "#") == 0) {
            ++hashes;
        }
    }
    static_cast<void>(hashes);
    std::fclose(in);
    return 0;
}
