// Asks the platform for a temporary file name and reports the attempt as a
// failure: the name is neither used nor kept, and the program always ends
// with status 1.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    if (argc < 2) {
        const char *self = argv[0] != nullptr ? argv[0] : "(null)";
        std::fprintf(stderr, "Usage: %s [filename] [-V]\n", self);
        return 1;
    }
    // cppcheck-suppress tempnamCalled ; the platform's tempnam is the call being reported on
    char *name = tempnam(nullptr, nullptr);
    if (name != nullptr) {
        std::perror("Failed to create temporary file");
        std::free(name);
    } else {
        std::fprintf(stderr, "Failed to create temporary file\n");
    }
    return 1;
}
