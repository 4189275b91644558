// Reads the words of a file into one 1024-byte buffer, word k at offset k,
// and prints the buffer after every word.
#include <cctype>
#include <cstdio>

int main(int argc, char *argv[]) {
    // Without an argument there is no file to name; an empty path fails to
    // open like any other missing file.
    const char *path = argc >= 2 ? argv[1] : "";
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror("Failed to open file");
        return 1;
    }
    char buffer[1024] = {};
    for (std::size_t k = 0;; ++k) {
        int c = std::fgetc(in);
        while (c != EOF && std::isspace(c)) {
            c = std::fgetc(in);
        }
        if (c == EOF) {
            std::fclose(in);
            return 0;
        }
        // Word k with its terminating NUL byte must fit in buffer[k..1023].
        std::size_t length = 0;
        while (c != EOF && !std::isspace(c)) {
            if (k + length >= sizeof buffer - 1) {
                std::fprintf(stderr, "Error: exceeded buffer size\n");
                return 1;
            }
            buffer[k + length] = static_cast<char>(c);
            ++length;
            c = std::fgetc(in);
        }
        buffer[k + length] = '\0';
        std::printf("%.*s", 1024, buffer);
    }
}
