// Scans the fixed words -I -O with getopt and the option string "I": -I
// stands in the program-name place, so -O is met and reported as invalid.
#include <cstdio>
#include <unistd.h>

int main() {
    char first[] = "-I";
    char second[] = "-O";
    char third[] = "-S";
    char *args[] = {first, second, third};
    if (getopt(2, args, "I") != -1) {
        std::puts("Error: Invalid option.");
    }
    return 0;
}
