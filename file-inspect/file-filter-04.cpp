// Writes a number of sentences cut from one text into a file: sentence k is
// the text without its first k * (number of command-line words) characters.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    // Missing arguments read as empty texts: no path (which cannot be
    // opened), a count of 0, an empty text.
    const char *path = argc >= 2 ? argv[1] : "";
    const char *countText = argc >= 3 ? argv[2] : "";
    const char *text = argc >= 4 ? argv[3] : "";

    std::FILE *out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror("Error opening file");
        return 1;
    }

    const std::int32_t wanted = static_cast<std::int32_t>(std::strtol(countText, nullptr, 10));
    const std::size_t length = std::strlen(text);
    const std::size_t step = argc > 0 ? static_cast<std::size_t>(argc) : 0;
    std::int32_t written = 0;
    while (written < wanted) {
        // A sentence may start at the end of the text (it is empty then),
        // but never past it: there the sentences run out.
        const std::size_t k = static_cast<std::size_t>(written);
        if (step != 0 && k > length / step) {
            break;
        }
        if (std::fputs(text + k * step, out) == EOF) {
            std::perror("Failed to write");
            std::fclose(out);
            return 1;
        }
        ++written;
    }
    // Sentences still in the stream's buffer reach the file only here.
    if (std::fclose(out) != 0) {
        std::perror("Failed to write");
        return 1;
    }
    std::printf("%d sentences written\n", written);
    return 0;
}
