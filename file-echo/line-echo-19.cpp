// Writes every line of its standard input followed by a newline. Arguments
// are ignored.
#include <cstdio>

int main() {
    std::FILE *in = std::fopen("/dev/stdin", "r");
    if (in == nullptr) {
        // No standard input to read (for instance, descriptor 0 is closed).
        return 1;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::puts(line);
    }
    return 0;
}
