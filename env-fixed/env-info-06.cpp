// Prints the fixed base address, or the address looked up for one name.
#include <cstdint>
#include <cstdio>
#include <cstring>

static void *getAddr(const char *name) {
    (void)name;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a fixed address for %p to print; nothing is read there
    return reinterpret_cast<void *>(std::uintptr_t{0x10000000});
}

static void printBase() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a fixed address for %p to print; nothing is read there
    std::printf("Base address: %p\n", reinterpret_cast<void *>(std::uintptr_t{0x10000000}));
}

int main(int argc, char *argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "a") != 0) {
        std::printf("Address of 'a' variable at memory location '%s': %p\n", argv[1], getAddr(argv[1]));
    } else {
        printBase();
    }
    return 0;
}
