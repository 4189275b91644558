// Shows USERPROFILE in a short line and prints a number derived from BASH and
// from that line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Maps a text to a number: 0 for the empty text, the decimal value of a
// one-character text (0 when that character is not a digit), -1 otherwise.
static std::int32_t do_specialization(const char *text) {
    std::size_t length = std::strlen(text);
    if (length == 0) {
        return 0;
    }
    if (length == 1) {
        return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    }
    return -1;
}

int main() {
    // The line holds at most 8 bytes of the value, then one blank: the
    // precision already bounds it, so the length written is not needed.
    char line[10];
    const char *profile = std::getenv("USERPROFILE");
    (void)std::snprintf(line, sizeof line, "%.8s ", profile != nullptr ? profile : "(null)");
    std::printf("%s\n", line);

    std::printf("Specialized Function: ");
    // An unset BASH counts as the empty text.
    const char *bash = std::getenv("BASH");
    std::int32_t special = do_specialization(bash != nullptr ? bash : "");

    // The second character of the line, read as a single decimal digit.
    char second = line[1];
    std::int32_t term = (second >= '0' && second <= '9') ? second - '0' : 0;

    std::printf("%d\n", 10 * special + term);
    return 0;
}
