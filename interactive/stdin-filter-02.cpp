// A small menu loop: choice 1 asks for a command line, any other choice is
// refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Consumes one opening line, then takes two words per round until input ends; the first word alone
// picks the branch.
int main() {
    char line[20];
    char choice[256];
    char command[256];

    std::printf("Enter your choice: ");
    if (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
    }
    for (;;) {
        // A lone last word gives 1 and is still handled; the next round then ends the program.
        int words = std::scanf("%255s %255s", choice, command);
        if (words < 1) {
            return 0;
        }
        // Text that does not start with a number gives 0 and is refused, while "1x" counts as 1.
        std::int32_t selected = static_cast<std::int32_t>(std::strtol(choice, nullptr, 10));
        if (selected == 1) {
            std::printf("Enter command: ");
            if (std::fgets(line, sizeof line, stdin) != nullptr) {
                line[std::strcspn(line, "\n")] = '\0';
            }
        } else {
            std::printf("%s: invalid choice\n", choice);
        }
    }
}
