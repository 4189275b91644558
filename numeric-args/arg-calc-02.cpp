// Copies as many bytes of a one-character argument as its value says and
// prints the copy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::printf("Usage: %s NUM\n", argv[0] != nullptr ? argv[0] : "(null)");
        return 1;
    }
    const char *input = argv[1];
    const std::size_t length = std::strlen(input);
    if (length > 1) {
        std::puts("Input is not an integer.");
        return 1;
    }
    const std::int32_t value = static_cast<std::int32_t>(std::strtol(input, nullptr, 10));
    const int shown = static_cast<int>(length);
    if (shown <= value) {
        std::puts("Invalid input.");
        return 0;
    }
    // Copy the first `value` bytes (none for a value below 1). The check above
    // keeps the value below the length, so the copy never passes the end of
    // the argument (which is also far less than the buffer takes with its
    // terminating NUL).
    char buffer[1024];
    const std::size_t count = value > 0 ? static_cast<std::size_t>(value) : 0;
    std::memcpy(buffer, input, count);
    buffer[count] = '\0';
    std::printf("Input: %s\n", buffer);
    std::printf("Output: %.*s\n", shown, buffer);
    return 0;
}
