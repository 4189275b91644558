// Reads an integer, an operator word and one more character; complains when
// the word does not begin with a digit.
#include <cstdio>

int main() {
    std::puts("Enter two integers separated by spaces:");
    int first = 0;
    char word[64];
    char last = 0;
    int converted = std::fscanf(stdin, "%d %63s %c", &first, word, &last);
    // Without both the integer and the word there is no operator to accept.
    if (converted < 2 || word[0] < '0' || word[0] > '9') {
        std::puts("Invalid operator.");
    }
    return 0;
}
