// Takes a number from the start of a file and checks that it is a single
// digit, 0 to 9.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Error: Incorrect usage. Please enter a filename as an argument.\n");
        return 1;
    }
    char path[1024];
    const std::size_t length = std::strlen(argv[1]);
    if (length >= sizeof path) {
        // The path does not fit the copy, so it cannot be opened from it.
        errno = ENAMETOOLONG;
        std::perror("Cannot open file.");
        return 1;
    }
    std::memcpy(path, argv[1], length + 1);
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror("Cannot open file.");
        return 1;
    }
    std::printf("Enter a number to be checked: ");

    char text[1024 + 1];
    std::size_t got = std::fread(text, 1, 1024, in);
    text[got] = '\0';
    const std::int32_t number = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    if (number >= 0 && number <= 9) {
        std::fclose(in);
        return 0;
    }
    std::printf("Error: Invalid input. Please enter a number between 0 and 9.\n");
    return 1;
}
