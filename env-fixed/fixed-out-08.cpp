// Prints a usage line whose program name comes from a fresh, empty block.
#include <cstdio>
#include <cstdlib>

int main() {
    // The block is zero-filled, so the name it holds is the empty text.
    char *name = static_cast<char *>(std::calloc(80, 1));
    std::printf("Usage: %s [arguments]\n", name != nullptr ? name : "(null)");
    std::free(name);
    return 1;
}
