/*
 * Runs one test case: it builds a temporary folder tree, starts the program there as a child
 * process, feeds its standard input while collecting its output, and reports how it ended. Setup
 * comes first and in a fixed order, since files, stubs, argv, environment and descriptors must all
 * be ready before the fork. One poll loop then moves data both ways and watches for the exit or
 * the deadline. Failures along the way are thrown as exceptions, which Execute turns into the
 * setupError text of its result. The folder tree lives as long as the Sandbox object, so output
 * files are read back before that goes out of scope.
 */
#include "execute.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The runner's own environment, ended by a null pointer. BuildEnvironment copies from it and never
// alters it.
extern char **environ;

namespace clicorpus {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Execute catches std::exception rather than this type, so errors thrown by the filesystem library
// end up in setupError too.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Describes the current errno, so code holding an error number from elsewhere must assign it to
// errno first, as Execute does after a failed exec.
std::string SysError(const std::string &what) { return what + ": " + std::strerror(errno); }

// The file is created with 0600 and gets its real mode through fchmod at the end. That way the
// umask does not trim the mode, and a mode without write permission does not get in the way of
// filling the file.
void WriteFile(const fs::path &path, const std::string &bytes, unsigned mode) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw SetupError(SysError("cannot create " + path.string()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the data, so the loop resumes at the first unwritten byte.
        // Empty content skips the loop and leaves an empty file.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw SetupError(SysError("cannot write " + path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
}

// Gives nullopt when the file cannot be opened. An empty file gives an empty string: inserting an
// empty buffer only sets the fail bit of s, which str() ignores.
std::optional<std::string> ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int OpenOrThrow(const char *path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) throw SetupError(SysError(std::string("cannot open ") + path));
    return fd;
}

// Adds the flag to those already set. Execute uses it on its own pipe ends only; the child's ends
// are separate open files and stay blocking.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// fds[0] is the read end, fds[1] the write end. Close-on-exec matters: a program that inherited
// the write end of its own stdin pipe would never see end of file.
void Pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SetupError(SysError("pipe"));
}

// A pseudo-terminal in raw mode: what the program writes reaches the master unchanged.
void OpenPty(int &master, int &slave) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw SetupError(SysError("pseudo-terminal"));
    const char *name = ::ptsname(master);
    if (name == nullptr) throw SetupError(SysError("ptsname"));
    slave = OpenOrThrow(name, O_RDWR | O_NOCTTY);
    // Without raw mode the terminal's usual output processing would turn "a\n" into "a\r\n" on its
    // way to the master.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
}

// The environment the program starts with: the runner's, then the case's changes.
std::vector<std::string> BuildEnvironment(const Case &c, const std::string &work,
                                          const std::vector<std::string> &pathFront, const Options &options) {
    // An ordered list of names and values, edited by set below and joined back into name=value
    // strings at the end.
    std::vector<std::pair<std::string, std::string>> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Splits at the first '=', so a value may contain further ones: "A=b=c" gives A and "b=c".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // Removes every entry of that name before adding the new one, so no duplicate survives. With
    // nullopt the variable is just removed.
    auto set = [&vars](const std::string &name, const std::optional<std::string> &value) {
        std::erase_if(vars, [&name](const auto &v) { return v.first == name; });
        if (value) vars.emplace_back(name, *value);
    };
    for (const auto &[name, value] : c.env)
        set(name, value ? std::optional<std::string>(Decode(*value, work)) : std::nullopt);
    // This runs after the case's own changes, so the folders also go in front of a PATH the case
    // sets. With folders /p and /s and an old PATH of /usr/bin the result is /p:/s:/usr/bin.
    // Without an old PATH the last colon is dropped, because an empty element would mean the
    // current folder.
    if (!pathFront.empty()) {
        std::string path;
        for (const auto &dir : pathFront) path += dir + ":";
        auto old = std::find_if(vars.begin(), vars.end(), [](const auto &v) { return v.first == "PATH"; });
        path = old == vars.end() ? path.substr(0, path.size() - 1) : path + old->second;
        set("PATH", path);
    }
    if (!c.faults.empty()) {
        if (options.faultLibrary.empty()) throw SetupError("no fault library to inject faults with");
        std::string faults;
        // Joins the entries with commas: read with 2 and write with 1 become "read=2,write=1".
        for (const auto &[fn, n] : c.faults) faults += (faults.empty() ? "" : ",") + fn + "=" + std::to_string(n);
        set("CLICORPUS_FAULTS", faults);
        set("LD_PRELOAD", options.faultLibrary);
        // A program built with a shared AddressSanitizer runtime wants that runtime
        // first; the fault library only passes calls on to it.
        auto asan = std::find_if(vars.begin(), vars.end(), [](const auto &v) { return v.first == "ASAN_OPTIONS"; });
        set("ASAN_OPTIONS", (asan == vars.end() ? std::string() : asan->second + ":") + "verify_asan_link_order=0");
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged. exec needs the closing null pointer.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// In the child: puts `want[i]` on descriptor i (-1 closes it), then closes the rest.
void ArrangeDescriptors(const int want[3]) {
    int high[3];
    // Every source is first copied to 10 or above, because a direct dup2 could overwrite a source
    // still to be used. With want = {4, 0, 5}, putting 4 on 0 would destroy the source meant for
    // 1. The high copies are close-on-exec, so they vanish when the program starts.
    for (int i = 0; i < 3; ++i) high[i] = want[i] < 0 ? -1 : ::fcntl(want[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
        if (high[i] < 0) ::close(i);
        else ::dup2(high[i], i);  // dup2 clears close-on-exec on the new descriptor
    }
}

// Owns the case's temporary folder tree and removes it on destruction, also when an exception ends
// the case, unless keep was asked for.
class Sandbox {
  public:
    explicit Sandbox(bool keep) : keep_(keep) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/clicorpus-XXXXXX";
        // mkdtemp replaces the X's inside pattern itself, so root_ can only be taken from it
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw SetupError(SysError("mkdtemp"));
        root_ = pattern;
        // Only work is the program's current folder. Keeping stubs, the program link and the
        // stream files beside it means they do not show up among the case's own files.
        for (const char *sub : {"work", "stubs", "prog", "io"}) fs::create_directory(root_ / sub);
    }
    ~Sandbox() {
        if (!keep_) {
            // The error_code form reports failure without throwing, which a destructor must not
            // do.
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }
    fs::path root() const { return root_; }
    fs::path dir(const char *sub) const { return root_ / sub; }

  private:
    fs::path root_;
    bool keep_;
};

}  // namespace

// Does not let standard exceptions out; a failure is returned in setupError. The call blocks until
// the program has ended or timed out and its output has been collected.
Outcome Execute(const Case &c, const Options &options) {
    Outcome o;
    try {
        Sandbox box(options.keep);
        const fs::path work = box.dir("work");
        const std::string w = work.string();
        o.work = w;

        for (const auto &[path, entry] : c.files) {
            const fs::path p = work / path;
            // Missing parents are created here, so a case need not list the folders above a file
            // or link.
            if (p.has_parent_path()) fs::create_directories(p.parent_path());
            switch (entry.kind) {
                case Entry::Kind::Dir: fs::create_directories(p); break;
                case Entry::Kind::Symlink:
                    if (::symlink(Decode(entry.target, w).c_str(), p.c_str()) != 0)
                        throw SetupError(SysError("symlink " + path));
                    break;
                case Entry::Kind::File: WriteFile(p, Decode(entry.content, w), entry.mode); break;
                case Entry::Kind::Sparse:
                    WriteFile(p, "", 0644);
                    // Growing an empty file with truncate writes no data: it reads as zeros and
                    // takes almost no disk space, even for a very large size.
                    if (::truncate(p.c_str(), static_cast<off_t>(entry.size)) != 0)
                        throw SetupError(SysError("truncate " + path));
                    break;
            }
        }
        std::vector<std::string> pathFront;
        // Stubs need execute permission to be found through PATH.
        for (const auto &[name, script] : c.stubs) WriteFile(box.dir("stubs") / name, Decode(script, w), 0755);
        if (!c.stubs.empty()) pathFront.push_back(box.dir("stubs").string());

        const fs::path program = fs::path(options.binDir) / c.program;
        if (::access(program.c_str(), X_OK) != 0) throw SetupError("program not built: " + program.string());
        std::string argv0 = c.argv0 ? Decode(*c.argv0, w) : c.program;

        std::vector<std::string> argv;
        std::string exe;
        // The wrapper finds the program through PATH under its bare name, so that
        // the program still sees argv[0] as the case gives it; a name that cannot
        // be a file name of its own cannot be passed that way. A preloaded fault
        // library does not survive a wrapper that replaces the C library's
        // functions (valgrind). Such cases run unwrapped, and say so.
        if (!options.wrapper.empty()) {
            // The first matching reason is the one reported. For example "./tool" is refused for
            // its slash and "-sh" for its leading dash.
            if (!c.wrap) o.unwrapped = "the case asks to run unwrapped";
            else if (!c.faults.empty()) o.unwrapped = "faults are injected";
            else if (argv0.empty() || argv0 == "." || argv0 == ".." || argv0.size() > NAME_MAX ||
                     argv0.find('/') != std::string::npos)
                o.unwrapped = "argv[0] is not a bare file name";
            else if (argv0[0] == '-')
                o.unwrapped = "argv[0] would be taken for an option of the wrapper";
        }
        // A non-empty o.unwrapped is not just a message; it also selects the direct run here.
        if (options.wrapper.empty() || !o.unwrapped.empty()) {
            // The path must be absolute because the child changes to the work folder before exec,
            // where a relative binDir would no longer lead to the program.
            exe = fs::absolute(program).string();
        } else {
            fs::create_symlink(fs::absolute(program), box.dir("prog") / argv0);
            // Placed ahead of the stubs folder, so a stub with the same name cannot take the
            // program's place.
            pathFront.insert(pathFront.begin(), box.dir("prog").string());
            // With wrapper words "wrap" and "-q", argv[0] "tool" and one argument "x", the command
            // becomes wrap -q tool x, and exe is "wrap".
            argv = options.wrapper;
            exe = argv.front();
        }
        argv.push_back(argv0);
        for (const auto &a : c.args) argv.push_back(Decode(a, w));
        // Must come after the wrapper choice, which may still add a folder to pathFront.
        std::vector<std::string> env = BuildEnvironment(c, w, pathFront, options);

        // Descriptors for the child, and the runner's ends.
        int want[3] = {-1, -1, -1};
        std::vector<int> childSide;  // closed in the runner after the fork
        int stdinWrite = -1, outRead = -1, errRead = -1;
        int fds[2];
        // A value matching none of these branches leaves want[0] at -1, so the program starts with
        // standard input closed. Standard output follows the same rule below.
        if (c.stdinFrom == "null") want[0] = OpenOrThrow("/dev/null", O_RDONLY);
        else if (c.stdinFrom == "file") {
            WriteFile(box.dir("io") / "stdin", Decode(c.stdinData, w), 0644);
            want[0] = OpenOrThrow((box.dir("io") / "stdin").c_str(), O_RDONLY);
        } else if (c.stdinFrom == "pipe") {
            Pipe(fds);
            want[0] = fds[0];
            stdinWrite = fds[1];
        }
        if (want[0] >= 0) childSide.push_back(want[0]);

        const fs::path outFile = box.dir("io") / "stdout";
        if (c.stdoutTo == "pipe") {
            Pipe(fds);
            want[1] = fds[1];
            outRead = fds[0];
        } else if (c.stdoutTo == "file" || c.stdoutTo == "file_rw") {
            // "file_rw" opens it for reading too, as "1<>file" does: a program that
            // reads its standard output then finds the file's (empty) content.
            const int mode = c.stdoutTo == "file" ? O_WRONLY : O_RDWR;
            // outRead stays -1 for files, so the loop below ignores standard output and the
            // content is read back after the program has ended.
            want[1] = ::open(outFile.c_str(), mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (want[1] < 0) throw SetupError(SysError("cannot create " + outFile.string()));
        }
        else if (c.stdoutTo == "null") want[1] = OpenOrThrow("/dev/null", O_WRONLY);
        else if (c.stdoutTo == "full") want[1] = OpenOrThrow("/dev/full", O_WRONLY);
        else if (c.stdoutTo == "tty") OpenPty(outRead, want[1]);
        if (want[1] >= 0) childSide.push_back(want[1]);

        // Both streams share one descriptor, which is already in childSide and must not be added
        // twice. errRead stays -1 and o.err stays empty.
        if (c.merge) want[2] = want[1];
        else {
            Pipe(fds);
            want[2] = fds[1];
            errRead = fds[0];
            childSide.push_back(want[2]);
        }

        // Reports a failed exec back to the runner.
        int execReport[2];
        // Both ends are close-on-exec: a successful exec closes the child's write end and the
        // runner reads end of file, while a failed one sends errno first.
        Pipe(execReport);

        // Built before the fork, so the child has no memory to allocate between fork and exec.
        std::vector<char *> argvp = Pointers(argv), envp = Pointers(env);
        const pid_t pid = ::fork();
        if (pid < 0) throw SetupError(SysError("fork"));
        // Child and runner both call setpgid, so the group exists whichever of them runs first,
        // and kill(-pid) can reach the program's descendants too.
        if (pid == 0) {
            ::setpgid(0, 0);
            ::signal(SIGPIPE, SIG_DFL);
            // Blocked and ignored signals survive exec, so both are reset to give the program the
            // usual starting state.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ArrangeDescriptors(want);
            // When exe has no slash, execvpe searches the runner's PATH, not the one in envp. The
            // wrapper is thus found in the runner's PATH, and the wrapper finds the program in the
            // new one.
            if (::chdir(w.c_str()) == 0) ::execvpe(exe.c_str(), argvp.data(), envp.data());
            int e = errno;
            (void)!::write(execReport[1], &e, sizeof e);
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        o.pid = pid;
        // Without this the runner would itself hold the write ends open and never see end of file
        // on the output pipes.
        for (int fd : childSide) ::close(fd);
        ::close(execReport[1]);

        const std::string input = stdinWrite >= 0 ? Decode(c.stdinData, w) : std::string();
        std::size_t written = 0;
        if (stdinWrite >= 0) SetNonBlocking(stdinWrite);
        if (outRead >= 0) SetNonBlocking(outRead);
        if (errRead >= 0) SetNonBlocking(errRead);

        const auto start = Clock::now();
        // A timeout of 5 with a scale of 2 allows 10 seconds.
        const auto deadline = start + std::chrono::duration<double>(c.timeout * options.timeoutScale);
        Clock::time_point endedAt;
        bool ended = false;
        int waitStatus = 0;
        char buffer[65536];

        // Reads until nothing is waiting, so the descriptor must be non-blocking. At the end it
        // closes the descriptor and sets the caller's variable to -1, which the rest of the loop
        // takes as closed; calling it again then does nothing.
        auto drain = [&buffer](int &fd, std::string &into) {
            while (fd >= 0) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
                else if (n < 0 && errno == EINTR) continue;
                else if (n < 0 && errno == EAGAIN) return;
                else {  // end of file, or EIO from a pseudo-terminal whose other side is gone
                    ::close(fd);
                    fd = -1;
                }
            }
        };
        // With a limit of 10, a first read of 500 bytes is cut to 10 and the read end closed, so
        // the program's later writes to a pipe fail as they would under head. A limit of 0 closes
        // it on the first pass.
        auto limitOut = [&]() {
            if (c.stdoutLimit && outRead >= 0 && o.out.size() >= *c.stdoutLimit) {
                o.out.resize(*c.stdoutLimit);
                ::close(outRead);
                outRead = -1;
            }
        };

        for (;;) {
            // Only open descriptors are listed. The 20 ms limit on poll makes sure the exit and
            // deadline checks run even when no data moves; with no descriptors left it is just a
            // short sleep.
            pollfd p[3];
            nfds_t n = 0;
            if (stdinWrite >= 0) p[n++] = {stdinWrite, POLLOUT, 0};
            if (outRead >= 0) p[n++] = {outRead, POLLIN, 0};
            if (errRead >= 0) p[n++] = {errRead, POLLIN, 0};
            ::poll(p, n, 20);

            if (stdinWrite >= 0) {
                if (written < input.size()) {
                    ssize_t k = ::write(stdinWrite, input.data() + written, input.size() - written);
                    // Counting the input as fully written makes the next test close the pipe. This
                    // branch is reached for a vanished reader only if the runner ignores SIGPIPE,
                    // which would otherwise end it.
                    if (k > 0) written += static_cast<std::size_t>(k);
                    else if (k < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // reader gone
                }
                // Closing is what gives the program its end of file. Empty input gets here on the
                // first pass.
                if (written >= input.size()) {
                    ::close(stdinWrite);
                    stdinWrite = -1;
                }
            }
            drain(outRead, o.out);
            limitOut();
            drain(errRead, o.err);

            // A child can be waited for only once, so ended prevents a second call after success.
            if (!ended && ::waitpid(pid, &waitStatus, WNOHANG) == pid) {
                ended = true;
                endedAt = Clock::now();
            }
            const auto now = Clock::now();
            if (ended && outRead < 0 && errRead < 0) break;
            // A background process left by the program can hold the pipes open; linger limits how
            // many seconds its output is still awaited.
            if (ended && now - endedAt > std::chrono::duration<double>(c.linger)) break;
            // The deadline applies only while the program runs. SIGKILL cannot be caught, so the
            // blocking waitpid that follows returns, and the status usually shows that signal.
            if (!ended && now > deadline) {
                o.timedOut = true;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &waitStatus, 0);
                break;
            }
        }
        // Whatever the program left behind in its process group goes with it.
        ::kill(-pid, SIGKILL);
        // Collects what was still in the pipes when the loop ended; the limit must then be applied
        // again.
        drain(outRead, o.out);
        limitOut();
        drain(errRead, o.err);
        for (int fd : {stdinWrite, outRead, errRead})
            if (fd >= 0) ::close(fd);

        int execErrno = 0;
        // This does not wait for a running program: the runner closed its write end after the
        // fork, and the child's went with exec or _exit. After a successful exec read returns 0
        // and the test fails.
        if (::read(execReport[0], &execErrno, sizeof execErrno) == sizeof execErrno) {
            ::close(execReport[0]);
            errno = execErrno;
            throw SetupError(SysError("cannot start " + exe));
        }
        ::close(execReport[0]);

        // For a wrapped run this is the status of the wrapper process. After a signal, exited
        // stays false and status stays -1.
        if (WIFEXITED(waitStatus)) {
            o.exited = true;
            o.status = WEXITSTATUS(waitStatus);
        } else if (WIFSIGNALED(waitStatus)) {
            o.signal = WTERMSIG(waitStatus);
        }
        // stdoutLimit is not applied to output sent to a file.
        if (c.stdoutTo == "file" || c.stdoutTo == "file_rw") o.out = ReadFile(outFile).value_or("");
        for (const auto &[path, expected] : c.filesAfter) {
            // stat follows links, so a link to nothing counts as absent. A folder is recorded as
            // an empty string, just like an empty file.
            struct stat st {};
            if (::stat((work / path).c_str(), &st) != 0) o.filesAfter.emplace_back(path, std::nullopt);
            else if (S_ISDIR(st.st_mode)) o.filesAfter.emplace_back(path, std::string());
            else o.filesAfter.emplace_back(path, ReadFile(work / path).value_or(""));
        }
    } catch (const std::exception &e) {
        // Fields filled before the failure keep their values; after a failed exec, for instance,
        // pid is set. Callers should therefore look at setupError first.
        o.setupError = e.what();
    }
    return o;
}

}  // namespace clicorpus
