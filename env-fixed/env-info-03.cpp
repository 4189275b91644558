// Prints a fixed name, the process id and the name read as a number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main() {
    char base[64];
    std::strcpy(base, "base");
    std::int32_t number = static_cast<std::int32_t>(std::strtol(base, nullptr, 10));
    std::printf("%s %d %d\n", base, static_cast<int>(getpid()), number);
    return 0;
}
