// Starts gprof on a file in a child process without waiting for it; the file
// must come with the -o option.
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    const char *self = argv[0] != nullptr ? argv[0] : "(null)";
    if (argc != 3) {
        std::printf("Usage: %s file.ext [-o] [profile_args]\n", self);
        return 1;
    }
    if (getopt(argc, argv, "o") != 'o') {
        std::fprintf(stderr, "%s: error: Invalid instrumentation option (-o)\n", self);
        return 1;
    }
    // Not flushed before the fork: the child drops its copy of the buffer
    // when it replaces its image or ends with _exit.
    std::printf("Profile: starting profiling of %s\n", argv[1]);
    if (fork() == 0) {
        execlp("gprof", "gprof", argv[1], static_cast<char *>(nullptr));
        _exit(1);
    }
    return 0;
}
