// Prints the usage line of "myfile" and fails.
#include <cstdio>
#include <cstdlib>

int main() {
    std::fprintf(stderr, "Usage: %s [-] file [file ...]\n", "myfile");
    std::exit(1);
}
