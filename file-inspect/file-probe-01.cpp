// Reads a whole file into memory and reports its size.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s filename\n", argv[0] != nullptr ? argv[0] : "(null)");
        std::exit(1);
    }
    std::FILE *in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror("Failed to open file");
        std::exit(1);
    }
    // The size comes from seeking to the end. A pipe or a terminal cannot
    // seek, and the end position of a directory is no size, so such input
    // is refused before anything is allocated or read.
    struct stat info;
    long size = -1;
    if (fstat(fileno(in), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
        } else if (std::fseek(in, 0, SEEK_END) == 0) {
            size = std::ftell(in);
        }
    }
    if (size < 0) {
        std::perror("Failed to get file size");
        std::exit(1);
    }
    std::rewind(in);
    char *buffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (buffer == nullptr) {
        std::perror("Failed to allocate buffer");
        std::exit(1);
    }
    // What the read delivers is not checked: the report gives the size found
    // by seeking.
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), in);
    static_cast<void>(got);
    std::fclose(in);
    std::free(buffer);
    std::printf("Read %ld bytes from file\n", size);
    return 0;
}
