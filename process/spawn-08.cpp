// Replaces itself with ./a.out, giving it /usr/bin/bash as its argument.
#include <unistd.h>

int main() {
    char program[] = "./a.out";
    char shell[] = "/usr/bin/bash";
    char *const args[] = {program, shell, nullptr};
    execvp(program, args);
    return 0;
}
