// Prints a file's path, then its content as text.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Error opening file");
        return 1;
    }
    std::printf("Input file: %s\n", argv[1]);
    // The size comes from seeking to the end and is kept in 32 bits. A pipe
    // or a terminal cannot seek, the end position of a directory is no size,
    // and a file of 2 GiB or more does not fit: all are refused before
    // anything is allocated or read.
    struct stat info;
    long end = -1;
    if (fstat(fileno(in), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
        } else if (std::fseek(in, 0, SEEK_END) == 0) {
            end = std::ftell(in);
            if (end > INT32_MAX) {
                errno = EFBIG;
                end = -1;
            }
        }
    }
    if (end < 0) {
        std::perror("Error getting file size");
        return 1;
    }
    std::int32_t size = static_cast<std::int32_t>(end);
    std::rewind(in);
    char *buffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (buffer == nullptr) {
        std::perror("Error allocating buffer");
        return 1;
    }
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), in);
    buffer[got] = '\0';
    std::fclose(in);
    std::printf("Output: %s\n", buffer);
    std::free(buffer);
    return 0;
}
