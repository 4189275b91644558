// Copies letters and newlines from a file (or standard input) to a file (or
// standard output), at most 1024 characters; anything else stops the copy.
#include <cctype>
#include <cstdio>

int main(int argc, char *argv[]) {
    std::FILE *in = stdin;
    std::FILE *out = stdout;
    bool inFailed = false;
    bool outFailed = false;

    // The output is opened even when the input fails, so a named output file
    // is always created (or emptied).
    if (argc >= 2) {
        in = std::fopen(argv[1], "r");
        inFailed = in == nullptr;
    }
    if (argc >= 3) {
        out = std::fopen(argv[2], "w");
        outFailed = out == nullptr;
    }
    if (inFailed && outFailed) {
        std::printf("Error: Input/Output file does not exist or cannot be opened.\n");
        return 1;
    }
    if (inFailed || outFailed) {
        std::printf("Error: Input/Output file not found.\n");
        return 1;
    }

    for (int position = 0; position < 1024; ++position) {
        int c = std::fgetc(in);
        if (c == EOF) {
            // What was copied so far stays; it is flushed at exit.
            std::printf("Error: Input file is empty.\n");
            return 1;
        }
        // A newline is always copied; a letter only below the last position.
        if (c != '\n') {
            if (!std::isalpha(c)) {
                std::printf("Error: Input contains non-alphabetic character.\n");
                return 1;
            }
            if (position == 1023) {
                std::printf("Warning: Input file is too large. Skipping...\n");
                break;
            }
        }
        std::fputc(c, out);
    }

    if (in != stdin) {
        std::fclose(in);
    }
    // A named output file that did not get the whole copy (a full device)
    // is reported rather than passed off as done.
    if (out != stdout) {
        const bool failed = std::ferror(out) != 0;
        if (std::fclose(out) != 0 || failed) {
            std::perror("Error: Output file could not be written");
            return 1;
        }
    }
    return 0;
}
