// Scans a fixed, empty argument vector of its own with getopt and then
// always answers with its usage line; its command line is not read.
#include <cstdio>
#include <unistd.h>

int main() {
    // One slot without text (and the closing null of an argument vector).
    char *args[] = {nullptr, nullptr};
    // With a count of 1 there is nothing to scan: the end of the options at
    // once, so the answer is not looked at.
    (void)getopt(1, args, "hi:");
    // The name slot holds no text; the usage line shows it as "(null)".
    std::fputs("Usage: (null) [-i|-h] [<file.bsh>]\n", stderr);
    return 1;
}
