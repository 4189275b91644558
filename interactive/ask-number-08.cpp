// Echoes the letters of an option word, one per following argument;
// without an option word it reads one integer and ignores it.
#include <cstdio>

int main(int argc, char *argv[]) {
    std::printf("Enter an integer number: ");
    if (argc >= 2 && argv[1][0] == '-') {
        int remaining = argc - 2;
        const char *letters = argv[1] + 1;
        for (int i = 0; i < remaining; ++i) {
            char letter = letters[i];
            // The option word ends at its terminator, a blank or a tab.
            if (letter == '\0' || letter == ' ' || letter == '\t') {
                break;
            }
            std::printf(" %c", letter);
        }
        return 0;
    }
    int ignored = 0;
    if (std::scanf("%d", &ignored) != 1) {
        ignored = 0;
    }
    return 0;
}
