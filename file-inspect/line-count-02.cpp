// Counts the lines of a file up to and including its first blank line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s [input filename]\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    // The path is kept in a fixed array; one that does not fit is refused
    // like a path that cannot be opened, rather than cut to another name.
    char path[1024];
    std::size_t length = std::strlen(argv[1]);
    if (length >= sizeof path) {
        errno = ENAMETOOLONG;
        std::perror("Could not open input file\n");
        return 1;
    }
    std::memcpy(path, argv[1], length + 1);
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror("Could not open input file\n");
        return 1;
    }
    std::uint32_t count = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        ++count;
        if (std::strcmp(line, "\n") == 0) {
            std::printf("%d lines read\n", static_cast<std::int32_t>(count));
            break;
        }
    }
    std::fclose(in);
    return count != 0 ? 0 : 1;
}
