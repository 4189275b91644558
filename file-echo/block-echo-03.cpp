// Reads a whole file into a buffer of the file's size, found by seeking to its
// end, and writes it as text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s file\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open input file");
        std::exit(1);
    }
    // The size must come from seeking: a pipe or terminal cannot seek, and a
    // directory has no size to seek to (some file systems report a huge one).
    struct stat info;
    if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        std::perror("Failed to get input file size");
        std::exit(1);
    }
    if (std::fseek(in, 0, SEEK_END) != 0) {
        std::perror("Failed to get input file size");
        std::exit(1);
    }
    const long size = std::ftell(in);
    if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
        std::perror("Failed to get input file size");
        std::exit(1);
    }
    const std::size_t length = static_cast<std::size_t>(size);
    char *text = static_cast<char *>(std::malloc(length + 1));
    if (text == nullptr) {
        std::perror("Failed to allocate memory");
        std::exit(1);
    }
    const std::size_t got = std::fread(text, 1, length, in);
    text[got] = '\0';
    std::printf("%s", text);
    std::free(text);
    return 0;
}
