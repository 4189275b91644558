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
    std::fwrite(block, 1, got, out);
    std::fclose(in);
    std::fclose(out);
    return 0;
}
