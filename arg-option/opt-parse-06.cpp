// Gives one of three help texts for "--help", "-h" and "-p".
#include <cstdio>
#include <cstring>

// Tests the words in turn, and the first match prints its text and ends with status 0.
int main(int argc, char *argv[]) {
    const char *name = argv[0] != nullptr ? argv[0] : "(null)";
    // The count comes first: with no argument argv[1] is null and must not reach strcmp.
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: %s [options]\n", name);
        std::puts("Options:");
        std::puts("\t-h, --help\tDisplay this help and exit.");
        return 0;
    }
    if (std::strcmp(argv[1], "-h") == 0) {
        std::puts("Profile-Guieded Optimization and Parse Assembly Files using Italic Type Convention.");
        std::puts("\t-c, --coverage\tInclude coverage information in the output.");
        std::puts("\t-o, --output\tSpecify output filename (default: none).");
        return 0;
    }
    if (std::strcmp(argv[1], "-p") == 0) {
        std::puts("Profile-Guieded Optimization and Parse Assembly Files.");
        return 0;
    }
    // Only a single unmatched argument gets here, such as "-x"; it fails without a message.
    return 1;
}
