// Checks that an LLVM IR file can be read, then replaces itself with the
// program at the path "bsh NAME" in the current directory.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[]) {
    // A missing input path is taken as the empty path, which cannot be opened.
    const char *input = argc > 1 ? argv[1] : "";
    std::FILE *in = std::fopen(input, "r");
    if (in == nullptr) {
        std::printf("Error: Cannot open LLVM IR file '%s'.\n", input);
        return 1;
    }
    char block[1024];
    if (std::fread(block, 1, sizeof block, in) == 0) {
        std::printf("Error: Cannot read LLVM IR file '%s'.\n", input);
        std::fclose(in);
        return 1;
    }
    std::fclose(in);

    // Without a name there is no program to start.
    if (argc < 3) {
        return 0;
    }
    char *path = static_cast<char *>(std::malloc(256));
    if (path == nullptr) {
        return 0;
    }
    // A longer path is cut to 255 characters.
    (void)std::snprintf(path, 256, "%s %s", "bsh", argv[2]);
    char *const args[] = {path, nullptr};
    execv(path, args);
    // The program could not be started: end quietly.
    std::free(path);
    return 0;
}
