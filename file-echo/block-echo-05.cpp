// Echoes a file of 1 to 1023 bytes as "File contents: <text>", opened with the
// mode given as the second argument ("r" by default).
#include <cerrno>
#include <cstdio>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s [<filename>] [<mode>]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const char *mode = argc > 2 ? argv[2] : "r";
    std::FILE *in = nullptr;
    // Only reading modes are taken: "w" or "a" would create or empty the file.
    if (mode[0] == 'r') {
        in = std::fopen(argv[1], mode);
    } else {
        errno = EINVAL;
    }
    if (in == nullptr) {
        std::perror("Error: unable to open file");
        return 1;
    }
    char block[1024];
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    if (got == 0 || got == sizeof block) {
        // An empty file or a full block is no system error.
        if (std::ferror(in) == 0) {
            errno = 0;
        }
        std::perror("Error: failed to read file contents");
        return 1;
    }
    std::printf("File contents: %.*s\n", static_cast<int>(got), block);
    return 0;
}
