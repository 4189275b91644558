// A preloaded library that makes chosen C library calls fail, so that the
// failure paths no ordinary input reaches can be driven for real.
//
// CLICORPUS_FAULTS holds "name=N,name=N...": the N-th call of `name` (counting
// from 1) and every later one fail, with the errno a real failure of that kind
// sets. Memory functions count only calls made from the program's own code, so
// that the C library's private allocations (stream buffers, fopen) go on
// working. Stream reads and writes that fail also set the stream's error
// indicator, as a real device error does. The faults hold for the program
// alone, from its start until it calls exit: its children run without them.
//
//   malloc calloc realloc strdup   -> NULL, ENOMEM
//   fork                           -> -1, EAGAIN
//   system                         -> -1, EAGAIN (the shell cannot be started)
//   wait waitpid                   -> -1, ECHILD
//   read                           -> -1, EIO
//   write                          -> -1, ENOSPC
//   fread fgets fgetc getc getchar -> 0 / NULL / EOF, EIO
//   fwrite fputs fputc putc putchar puts -> 0 / EOF, ENOSPC
//   fclose                         -> EOF, EIO (the stream is closed all the same)
//   tempnam                        -> NULL, EEXIST
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <link.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faultable.hpp"

namespace {

enum Fn {
#define CLICORPUS_ENUM(name, error) k_##name,
    CLICORPUS_FAULTABLE(CLICORPUS_ENUM)
#undef CLICORPUS_ENUM
    kCount
};

const char *const kNames[kCount] = {
#define CLICORPUS_NAME(name, error) #name,
    CLICORPUS_FAULTABLE(CLICORPUS_NAME)
#undef CLICORPUS_NAME
};

const int kErrors[kCount] = {
#define CLICORPUS_ERROR(name, error) error,
    CLICORPUS_FAULTABLE(CLICORPUS_ERROR)
#undef CLICORPUS_ERROR
};

long failFrom[kCount];  // 0: never fails
long calls[kCount];
bool configured;

std::uintptr_t programStart, programEnd;

int FindProgram(dl_phdr_info *info, size_t, void *) {
    // The first object listed is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        programStart = info->dlpi_addr + ph.p_vaddr;
        programEnd = programStart + ph.p_memsz;
    }
    return 1;
}

// The runner's report (CLICORPUS_FAULTS_REPORT): a line "dead NAME" for
// every call that is to fail but whose name something found first defines
// (a sanitizer runtime linked into the program, such as MemorySanitizer's,
// serves malloc itself), and a line "fired NAME" when a call first fails.
// A dead hook may still be reached, when that definition passes the call on
// (MemorySanitizer's fork does); one that is dead and never fired tells the
// runner that the fault took no hold in this build. Written with the system
// call itself, so that the library's own write is not counted.
int reportFd = -1;

void Note(const char *what, Fn f) {
    if (reportFd < 0) return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, kNames[f]);
    if (n > 0) (void)!syscall(SYS_write, reportFd, line, static_cast<size_t>(n));
}

void OpenReport(const char *path) {
    if (path == nullptr) return;
    reportFd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    Dl_info self{};
    dladdr(reinterpret_cast<void *>(&OpenReport), &self);
    for (int f = 0; f < kCount; ++f) {
        if (failFrom[f] <= 0) continue;
        Dl_info found{};
        void *global = dlsym(RTLD_DEFAULT, kNames[f]);
        if (global == nullptr || dladdr(global, &found) == 0 || found.dli_fbase != self.dli_fbase)
            Note("dead", static_cast<Fn>(f));
    }
}

// Runs once the library is loaded and the environment is in place; calls made
// before that (while the loader and sanitizer runtimes start) never fail.
__attribute__((constructor)) void Configure() {
    dl_iterate_phdr(FindProgram, nullptr);
    const char *faults = getenv("CLICORPUS_FAULTS");
    while (faults != nullptr && *faults != '\0') {
        const char *eq = strchr(faults, '=');
        if (eq == nullptr) break;
        const size_t len = static_cast<size_t>(eq - faults);
        char *end = nullptr;
        const long n = strtol(eq + 1, &end, 10);
        for (int f = 0; f < kCount; ++f)
            if (strlen(kNames[f]) == len && strncmp(kNames[f], faults, len) == 0) failFrom[f] = n;
        faults = (end != nullptr && *end == ',') ? end + 1 : nullptr;
    }
    OpenReport(getenv("CLICORPUS_FAULTS_REPORT"));
    // The program's children (a shell, a started program) run without faults.
    unsetenv("CLICORPUS_FAULTS");
    unsetenv("CLICORPUS_FAULTS_REPORT");
    unsetenv("LD_PRELOAD");
    configured = true;
}

bool FromProgram(const void *caller) {
    const auto a = reinterpret_cast<std::uintptr_t>(caller);
    return a >= programStart && a < programEnd;
}

// Counts this call of `f` and tells whether it is to fail.
bool Fails(Fn f) {
    if (!configured || failFrom[f] <= 0) return false;
    if (++calls[f] < failFrom[f]) return false;
    if (calls[f] == failFrom[f]) Note("fired", f);
    errno = kErrors[f];
    return true;
}

template <typename T>
T Next(const char *name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// As Fails, and a failing stream call also sets the stream's error indicator.
bool StreamFails(Fn f, FILE *stream) {
    if (!Fails(f)) return false;
    if (stream != nullptr) stream->_flags |= 0x20;  // glibc's _IO_ERR_SEEN: what ferror reports
    return true;
}

// dlsym may allocate while the real malloc is looked up; such early requests
// are served from here and never freed.
alignas(16) char early[4096];
size_t earlyUsed;
bool resolving;

void *EarlyAlloc(size_t n) {
    n = (n + 15) & ~static_cast<size_t>(15);
    if (earlyUsed + n > sizeof early) return nullptr;
    void *p = early + earlyUsed;
    earlyUsed += n;
    return p;
}

}  // namespace

// Faults stop once the program ends, by returning from main or by calling
// exit: what runs then (coverage data written by an instrumented build, for
// one) is no part of the program.
using Main = int (*)(int, char **, char **);
Main programMain;

int MainThenStop(int argc, char **argv, char **envp) {
    const int status = programMain(argc, argv, envp);
    configured = false;
    return status;
}

extern "C" {

int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(), void (*rtldFini)(),
                      void *stackEnd) {
    using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    programMain = main;
    return Next<Start>("__libc_start_main")(MainThenStop, argc, argv, init, fini, rtldFini, stackEnd);
}

void exit(int status) noexcept {
    configured = false;
    Next<void (*)(int)>("exit")(status);
    __builtin_unreachable();
}

void *malloc(size_t n) {
    static void *(*real)(size_t);
    if (real == nullptr) {
        if (resolving) return EarlyAlloc(n);
        resolving = true;
        real = Next<void *(*)(size_t)>("malloc");
        resolving = false;
    }
    if (FromProgram(__builtin_return_address(0)) && Fails(k_malloc)) return nullptr;
    return real(n);
}

void *calloc(size_t n, size_t size) {
    static void *(*real)(size_t, size_t);
    if (real == nullptr) {
        if (resolving) {
            void *p = EarlyAlloc(n * size);
            if (p != nullptr) memset(p, 0, n * size);
            return p;
        }
        resolving = true;
        real = Next<void *(*)(size_t, size_t)>("calloc");
        resolving = false;
    }
    if (FromProgram(__builtin_return_address(0)) && Fails(k_calloc)) return nullptr;
    return real(n, size);
}

void *realloc(void *p, size_t n) {
    static auto real = Next<void *(*)(void *, size_t)>("realloc");
    if (FromProgram(__builtin_return_address(0)) && Fails(k_realloc)) return nullptr;
    return real(p, n);
}

void free(void *p) {
    static void (*real)(void *);
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto e = reinterpret_cast<std::uintptr_t>(early);
    if (a >= e && a < e + sizeof early) return;
    if (real == nullptr) {
        if (resolving) return;  // freed while the real functions are looked up: kept
        resolving = true;
        real = Next<void (*)(void *)>("free");
        resolving = false;
    }
    real(p);
}

char *strdup(const char *s) {
    static auto real = Next<char *(*)(const char *)>("strdup");
    if (FromProgram(__builtin_return_address(0)) && Fails(k_strdup)) return nullptr;
    return real(s);
}

pid_t fork() {
    static auto real = Next<pid_t (*)()>("fork");
    if (Fails(k_fork)) return -1;
    return real();
}

int system(const char *command) {
    static auto real = Next<int (*)(const char *)>("system");
    if (Fails(k_system)) return -1;
    return real(command);
}

pid_t wait(int *status) {
    static auto real = Next<pid_t (*)(int *)>("wait");
    if (Fails(k_wait)) return -1;
    return real(status);
}

pid_t waitpid(pid_t pid, int *status, int options) {
    static auto real = Next<pid_t (*)(pid_t, int *, int)>("waitpid");
    if (Fails(k_waitpid)) return -1;
    return real(pid, status, options);
}

ssize_t read(int fd, void *buffer, size_t n) {
    static auto real = Next<ssize_t (*)(int, void *, size_t)>("read");
    if (Fails(k_read)) return -1;
    return real(fd, buffer, n);
}

ssize_t write(int fd, const void *buffer, size_t n) {
    static auto real = Next<ssize_t (*)(int, const void *, size_t)>("write");
    if (Fails(k_write)) return -1;
    return real(fd, buffer, n);
}

size_t fread(void *buffer, size_t size, size_t n, FILE *stream) {
    static auto real = Next<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
    if (StreamFails(k_fread, stream)) return 0;
    return real(buffer, size, n, stream);
}

char *fgets(char *buffer, int n, FILE *stream) {
    static auto real = Next<char *(*)(char *, int, FILE *)>("fgets");
    if (StreamFails(k_fgets, stream)) return nullptr;
    return real(buffer, n, stream);
}

int fgetc(FILE *stream) {
    static auto real = Next<int (*)(FILE *)>("fgetc");
    if (StreamFails(k_fgetc, stream)) return EOF;
    return real(stream);
}

int getc(FILE *stream) {
    static auto real = Next<int (*)(FILE *)>("getc");
    if (StreamFails(k_getc, stream)) return EOF;
    return real(stream);
}

// The C library's header may define getchar and putchar inline; these take
// over the exported symbols under other names.
int FaultGetchar() __asm__("getchar");
int FaultGetchar() {
    static auto real = Next<int (*)()>("getchar");
    if (StreamFails(k_getchar, stdin)) return EOF;
    return real();
}

size_t fwrite(const void *buffer, size_t size, size_t n, FILE *stream) {
    static auto real = Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
    if (StreamFails(k_fwrite, stream)) return 0;
    return real(buffer, size, n, stream);
}

int fputs(const char *s, FILE *stream) {
    static auto real = Next<int (*)(const char *, FILE *)>("fputs");
    if (StreamFails(k_fputs, stream)) return EOF;
    return real(s, stream);
}

int fputc(int c, FILE *stream) {
    static auto real = Next<int (*)(int, FILE *)>("fputc");
    if (StreamFails(k_fputc, stream)) return EOF;
    return real(c, stream);
}

int putc(int c, FILE *stream) {
    static auto real = Next<int (*)(int, FILE *)>("putc");
    if (StreamFails(k_putc, stream)) return EOF;
    return real(c, stream);
}

int FaultPutchar(int c) __asm__("putchar");
int FaultPutchar(int c) {
    static auto real = Next<int (*)(int)>("putchar");
    if (StreamFails(k_putchar, stdout)) return EOF;
    return real(c);
}

int puts(const char *s) {
    static auto real = Next<int (*)(const char *)>("puts");
    if (StreamFails(k_puts, stdout)) return EOF;
    return real(s);
}

int fclose(FILE *stream) {
    static auto real = Next<int (*)(FILE *)>("fclose");
    const bool fail = Fails(k_fclose);
    const int result = real(stream);
    if (fail) {
        errno = kErrors[k_fclose];
        return EOF;
    }
    return result;
}

char *tempnam(const char *dir, const char *prefix) {
    static auto real = Next<char *(*)(const char *, const char *)>("tempnam");
    if (Fails(k_tempnam)) return nullptr;
    return real(dir, prefix);
}

}  // extern "C"
