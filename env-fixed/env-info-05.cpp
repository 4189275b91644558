// Builds a small option record and prints its option text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct Options {
    char *input;
    char *option;
};

int main() {
    Options options{strdup("input.txt"), strdup("-h")};
    std::printf("%s", options.option != nullptr ? options.option : "(null)");
    std::free(options.input);
    std::free(options.option);
    return 0;
}
