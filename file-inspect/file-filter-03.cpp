// Copies the first 1024 bytes of a file into output.txt.
#include <cstdio>

int main(int argc, char *argv[]) {
    // Without an argument there is no file to name; an empty path fails to
    // open like any other missing file.
    const char *path = argc >= 2 ? argv[1] : "";
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror("Could not open file");
        return 1;
    }
    std::FILE *out = std::fopen("output.txt", "w+");
    if (out == nullptr) {
        std::perror("Could not open output.txt");
        std::fclose(in);
        return 1;
    }
    char block[1024];
    std::size_t got = std::fread(block, 1, sizeof block, in);
    std::fclose(in);
    // A copy that does not reach the file (a full device) is reported, not
    // passed off as done: the write and the close that flushes it both count.
    const bool written = std::fwrite(block, 1, got, out) == got;
    if (std::fclose(out) != 0 || !written) {
        std::perror("Could not write output.txt");
        return 1;
    }
    return 0;
}
