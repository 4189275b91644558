#include "execute.hpp"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

extern char **environ;

namespace clicorpus {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string SysError(const std::string &what, int error = errno) { return what + ": " + std::strerror(error); }

Fd Open(const fs::path &path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) throw SetupError(SysError("cannot open " + path.string()));
    return Fd(fd);
}

void WriteAll(int fd, std::string_view bytes, const fs::path &path) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SetupError(SysError("cannot write " + path.string()));
        done += static_cast<std::size_t>(n);
    }
}

// Writes `bytes`, with `work` for ${WORK}, a part at a time.
void WriteFile(const fs::path &path, const Bytes &bytes, const std::string &work, unsigned mode) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    Fd fd = Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bytes.Write(work, "", [&fd, &path](std::string_view part) { WriteAll(fd.get(), part, path); });
    ::fchmod(fd.get(), static_cast<mode_t>(mode));
}

// Appends at most what fits in limits::kOutput bytes of `bytes` to `into`;
// sets `cut` when some did not fit.
void Keep(std::string &into, const char *bytes, std::size_t n, bool &cut) {
    const std::size_t room = limits::kOutput - std::min(into.size(), limits::kOutput);
    into.append(bytes, std::min(room, n));
    if (n > room) cut = true;
}

// What the file holds, up to limits::kOutput bytes (`cut` is set when it
// holds more). Whatever it is - a FIFO, a device, a link to one - it is read
// without waiting and without becoming a terminal's.
std::optional<std::string> ReadFile(const fs::path &path, bool &cut) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    std::string s;
    char buffer[65536];
    for (ssize_t n; !cut && (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        Keep(s, buffer, static_cast<std::size_t>(n), cut);
    }
    return s;
}

std::optional<std::string> ReadFile(const fs::path &path) {
    bool cut = false;
    return ReadFile(path, cut);
}

// What the runner has started and made and not yet ended or removed (see
// EndEverything). Spawning and recording a group happen under its lock, so
// that a runner being stopped either sees a group or never starts it.
struct Live {
    std::mutex lock;
    std::set<pid_t> groups;
    std::map<std::string, bool> folders;  // path -> kept
};

Live &Living() {
    static Live live;
    return live;
}

// A pipe whose ends are closed on exec; Spawn puts the child's end in place.
std::pair<Fd, Fd> Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SetupError(SysError("pipe"));
    return {Fd(fds[0]), Fd(fds[1])};
}

// A pseudo-terminal in raw mode: what the program writes reaches the master
// unchanged. Returns {master, slave}.
std::pair<Fd, Fd> Pty() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        throw SetupError(SysError("pseudo-terminal"));
    const char *name = ::ptsname(master.get());
    if (name == nullptr) throw SetupError(SysError("ptsname"));
    Fd slave = Open(name, O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave.get(), &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave.get(), TCSANOW, &t);
    return {std::move(master), std::move(slave)};
}

void SetNonBlocking(const Fd &fd) {
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

std::vector<char *> Pointers(const std::vector<std::string> &strings) {
    std::vector<char *> p;
    p.reserve(strings.size() + 1);
    for (const auto &s : strings) p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

// ---- laying out the case's folder

// The case's files in its working folder, and its stubs beside it.
void LayOut(const Case &c, const Sandbox &box) {
    const fs::path work = box.at("work");
    const std::string w = work.string();
    for (const auto &[path, entry] : c.files) {
        const fs::path p = work / path;
        if (p.has_parent_path()) fs::create_directories(p.parent_path());
        switch (entry.kind) {
            case Entry::Kind::Dir: fs::create_directories(p); break;
            case Entry::Kind::Symlink:
                if (::symlink(entry.target.For(w).c_str(), p.c_str()) != 0) throw SetupError(SysError("symlink " + path));
                break;
            case Entry::Kind::File: WriteFile(p, entry.content, w, entry.mode); break;
            case Entry::Kind::Sparse:
                WriteFile(p, Bytes(), w, 0644);
                if (::truncate(p.c_str(), static_cast<off_t>(entry.size)) != 0)
                    throw SetupError(SysError("truncate " + path));
                break;
        }
    }
    for (const auto &[name, script] : c.stubs) WriteFile(box.at("stubs") / name, script, w, 0755);
}

// ---- the command line

struct Command {
    std::string exe;
    std::vector<std::string> argv;
    std::vector<std::string> pathFront;  // folders put first on the program's PATH
    bool preloadInEnvironment = true;    // the fault library goes in LD_PRELOAD (else the wrapper preloads it)
    std::string unwrapped;  // why the program runs without the wrapper, if it does
    std::string skipped;    // why the case cannot run in this configuration, if so

    // The command line as a shell runs it: bash's exec -a ARGV0 FILE ARGS...
    // where the file run is not argv[0].
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown = argv;
        if (exe != argv.front()) {
            shown.erase(shown.begin());
            shown.insert(shown.begin(), {"exec", "-a", argv.front(), exe});
        }
        return shown;
    }
};

constexpr std::string_view kPlaceholders[] = {"{program}", "{argv0}", "{preload}"};

bool Mentions(const std::vector<std::string> &wrapper, std::string_view placeholder) {
    return std::any_of(wrapper.begin(), wrapper.end(),
                       [placeholder](const std::string &w) { return w.find(placeholder) != std::string::npos; });
}

// The wrapper's words with its placeholders replaced by their values
// ({program}, {argv0}, {preload}, in that order); a value is never scanned
// for placeholders again.
std::vector<std::string> Substitute(const std::vector<std::string> &wrapper, const std::string (&values)[3]) {
    std::vector<std::string> out;
    out.reserve(wrapper.size());
    for (const std::string &word : wrapper) {
        std::string w;
        for (std::size_t i = 0; i < word.size();) {
            bool replaced = false;
            for (std::size_t k = 0; k < std::size(kPlaceholders) && !replaced; ++k)
                if (word.compare(i, kPlaceholders[k].size(), kPlaceholders[k]) == 0) {
                    w += values[k];
                    i += kPlaceholders[k].size();
                    replaced = true;
                }
            if (!replaced) w += word[i++];
        }
        out.push_back(std::move(w));
    }
    return out;
}

// Why the wrapper cannot run this case's program, or "" if it can. A wrapper
// without placeholders finds the program through PATH under its bare name,
// so that the program still sees argv[0] as the case gives it; a name that
// cannot be a file name of its own cannot be passed that way. A preloaded
// fault library does not survive a wrapper that replaces the C library's
// functions (valgrind). A wrapper with placeholders is given the program's
// path and argv[0] itself and runs every case.
std::string CannotWrap(const Case &c, const std::string &argv0) {
    if (!c.wrap) return "the case asks to run unwrapped";
    if (!c.faults.empty()) return "faults are injected";
    if (argv0.empty() || argv0 == "." || argv0 == ".." || argv0.size() > NAME_MAX ||
        argv0.find('/') != std::string::npos)
        return "argv[0] is not a bare file name";
    if (argv0[0] == '-') return "argv[0] would be taken for an option of the wrapper";
    return "";
}

// With a wrapper that has placeholders, the case's program only runs under
// it (an emulator, say): a case with faults needs the wrapper to preload the
// fault library for the program ({preload}) and is skipped where it cannot.
bool HasPlaceholders(const std::vector<std::string> &wrapper) {
    return std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                       [&wrapper](std::string_view p) { return Mentions(wrapper, p); });
}

// Whether the program is an ELF file without a program interpreter - linked
// statically, so that no dynamic loader preloads a library into it. (Read in
// the build machine's byte order; a file that cannot be read so counts as
// dynamic, and its fault cases run.)
template <typename Ehdr, typename Phdr>
bool HasNoInterpreter(int fd) {
    Ehdr eh{};
    if (::pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh) || eh.e_phentsize != sizeof(Phdr))
        return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        const auto at = static_cast<off_t>(eh.e_phoff + i * sizeof(Phdr));
        if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return false;
        if (ph.p_type == PT_INTERP) return false;
    }
    return true;
}

bool StaticallyLinked(const fs::path &program) {
    const Fd fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char ident[EI_NIDENT] = {};
    if (fd.get() < 0 || ::pread(fd.get(), ident, sizeof ident, 0) != static_cast<ssize_t>(sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    if (ident[EI_CLASS] == ELFCLASS64) return HasNoInterpreter<Elf64_Ehdr, Elf64_Phdr>(fd.get());
    if (ident[EI_CLASS] == ELFCLASS32) return HasNoInterpreter<Elf32_Ehdr, Elf32_Phdr>(fd.get());
    return false;
}

// The command line under a wrapper with placeholders: the wrapper's, whatever
// the case.
void WrapWithPlaceholders(Command &cmd, const Case &c, const Options &options, const fs::path &program,
                          const std::string &argv0) {
    if (!c.faults.empty() && !Mentions(options.wrapper, "{preload}")) {
        cmd.skipped = "the wrapper cannot preload the fault library";
        return;
    }
    const std::string values[3] = {program.string(), argv0, c.faults.empty() ? "" : options.faultLibrary};
    cmd.argv = Substitute(options.wrapper, values);
    cmd.exe = cmd.argv.front();
    cmd.preloadInEnvironment = false;
}

// The command line without a wrapper, or under one that finds the program
// through PATH (a link named argv[0] in a folder put first on it).
void WrapThroughPath(Command &cmd, const Case &c, const Options &options, const Sandbox &box,
                     const fs::path &program, const std::string &argv0) {
    if (!options.wrapper.empty()) cmd.unwrapped = CannotWrap(c, argv0);
    if (options.wrapper.empty() || !cmd.unwrapped.empty()) {
        cmd.exe = program.string();
    } else {
        fs::create_directory(box.at("prog"));
        fs::create_symlink(program, box.at("prog") / argv0);
        cmd.pathFront.push_back(box.at("prog").string());
        cmd.argv = options.wrapper;
        cmd.exe = cmd.argv.front();
    }
    cmd.argv.push_back(argv0);
}

Command BuildCommand(const Case &c, const Options &options, const Sandbox &box) {
    const std::string w = box.at("work").string();
    const fs::path program = fs::absolute(fs::path(options.binDir) / c.program);
    if (::access(program.c_str(), X_OK) != 0) throw SetupError("program not built: " + program.string());
    const std::string argv0 = c.argv0 ? c.argv0->For(w) : c.program;

    Command cmd;
    // Left in the environment of a static program, LD_PRELOAD would load the
    // fault library into whatever it starts (the shell, or the program it
    // becomes by exec) and inject the faults there.
    if (!c.faults.empty() && StaticallyLinked(program))
        cmd.skipped = "the program is statically linked: the fault library cannot be preloaded into it";
    else if (HasPlaceholders(options.wrapper))
        WrapWithPlaceholders(cmd, c, options, program, argv0);
    else
        WrapThroughPath(cmd, c, options, box, program, argv0);
    if (!cmd.skipped.empty()) return cmd;
    for (const auto &a : c.args) cmd.argv.push_back(a.For(w));
    if (!c.stubs.empty()) cmd.pathFront.push_back(box.at("stubs").string());
    return cmd;
}

// The environment the program starts with: the runner's, then the case's
// changes (and the runner's own), which are also listed in `changes`.
struct Environment {
    std::vector<std::string> all, changes;
};

Environment BuildEnvironment(const Case &c, const Options &options, const Sandbox &box, const Command &cmd) {
    Environment out;
    const std::string w = box.at("work").string();
    std::vector<std::pair<std::string, std::string>> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    auto get = [&vars](const std::string &name) -> const std::string * {
        auto it = std::find_if(vars.begin(), vars.end(), [&name](const auto &v) { return v.first == name; });
        return it == vars.end() ? nullptr : &it->second;
    };
    auto set = [&vars, &out](const std::string &name, const std::optional<std::string> &value) {
        std::erase_if(vars, [&name](const auto &v) { return v.first == name; });
        if (value) vars.emplace_back(name, *value);
        std::erase_if(out.changes, [&name](const std::string &v) { return v.rfind(name + "=", 0) == 0 || v == "-u " + name; });
        out.changes.push_back(value ? name + "=" + *value : "-u " + name);
    };
    for (const auto &[name, value] : c.env)
        set(name, value ? std::optional<std::string>(value->For(w)) : std::nullopt);
    if (!cmd.pathFront.empty()) {
        std::string path;
        for (const auto &dir : cmd.pathFront) path += (path.empty() ? "" : ":") + dir;
        if (const std::string *old = get("PATH")) path += ":" + *old;
        set("PATH", path);
    }
    if (!c.faults.empty()) {
        if (options.faultLibrary.empty()) throw SetupError("no fault library to inject faults with");
        std::string faults;
        for (const auto &[fn, n] : c.faults) faults += (faults.empty() ? "" : ",") + fn + "=" + std::to_string(n);
        set("CLICORPUS_FAULTS", faults);
        set("CLICORPUS_FAULTS_REPORT", box.at("faults").string());
        // A wrapper that preloads the library itself gets no LD_PRELOAD: an
        // emulator would load it into itself, a foreign library.
        if (cmd.preloadInEnvironment) set("LD_PRELOAD", options.faultLibrary);
        // A program built with a shared AddressSanitizer runtime wants that runtime
        // first; the fault library only passes calls on to it.
        const std::string *asan = get("ASAN_OPTIONS");
        set("ASAN_OPTIONS", (asan != nullptr ? *asan + ":" : std::string()) + "verify_asan_link_order=0");
    }
    out.all.reserve(vars.size());
    for (const auto &[name, value] : vars) out.all.push_back(name + "=" + value);
    return out;
}

// ---- standard streams

// What the program's descriptors 0, 1 and 2 are, and the runner's ends.
struct Streams {
    Fd child[3];  // closed in the runner once the program has started
    Pipes pipes;
    Fd input;     // with c.readAllInput: the runner's copy of the program's standard input, to see what is left
};

// Standard input: /dev/null, a file or a pipe of the case's bytes, or closed.
void ArrangeInput(const Case &c, const Sandbox &box, Streams &s) {
    const std::string w = box.at("work").string();
    switch (c.stdinFrom) {
        case StdinFrom::Null: s.child[0] = Open("/dev/null", O_RDONLY); break;
        case StdinFrom::File:
            WriteFile(box.at("stdin"), c.stdinData, w, 0644);
            s.child[0] = Open(box.at("stdin"), O_RDONLY);
            break;
        case StdinFrom::Pipe: {
            auto [read, write] = Pipe();
            s.child[0] = std::move(read);
            s.pipes.in = std::move(write);
            s.pipes.input = c.stdinData.For(w);
            break;
        }
        case StdinFrom::Closed: break;
    }
    // A copy of the pipe's reading end holds what the program left in the
    // pipe, and keeps the feeding from ending early on a reader that is gone.
    if (c.readAllInput && c.stdinFrom == StdinFrom::Pipe) {
        const int copy = ::fcntl(s.child[0].get(), F_DUPFD_CLOEXEC, 3);
        if (copy < 0) throw SetupError(SysError("dup"));
        s.input = Fd(copy);
    }
}

// The bytes of the pipe's input the program left unread: those not yet fed
// into the pipe, and those still in it.
std::size_t Unread(const Fd &input, std::size_t size, std::size_t written) {
    int held = 0;
    if (::ioctl(input.get(), FIONREAD, &held) != 0) held = 0;
    return size - std::min(size, written) + static_cast<std::size_t>(std::max(held, 0));
}

// Standard output (and error, joined to it or through a pipe of its own).
void ArrangeOutput(const Case &c, const Sandbox &box, Streams &s) {
    switch (c.stdoutTo) {
        case StdoutTo::Pipe: {
            auto [read, write] = Pipe();
            s.child[1] = std::move(write);
            s.pipes.out = std::move(read);
            s.pipes.outLimit = c.stdoutLimit;
            break;
        }
        // "1<>file" opens it for reading too: a program that reads its
        // standard output then finds the file's (empty) content.
        case StdoutTo::File: s.child[1] = Open(box.at("stdout"), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        case StdoutTo::FileRw:
            if (c.stdoutBefore) WriteFile(box.at("stdout"), *c.stdoutBefore, box.at("work").string(), 0644);
            s.child[1] = Open(box.at("stdout"), O_RDWR | O_CREAT | (c.stdoutBefore ? 0 : O_TRUNC), 0644);
            break;
        case StdoutTo::Null: s.child[1] = Open("/dev/null", O_WRONLY); break;
        case StdoutTo::Full: s.child[1] = Open("/dev/full", O_WRONLY); break;
        case StdoutTo::Tty: {
            auto [master, slave] = Pty();
            s.child[1] = std::move(slave);
            s.pipes.out = std::move(master);
            break;
        }
        case StdoutTo::Closed: break;
    }
    if (!c.merge) {
        auto [read, write] = Pipe();
        s.child[2] = std::move(write);
        s.pipes.err = std::move(read);
    }
}

// ---- collecting

}  // namespace

std::string FaultsNotHeld(const Case &c, const fs::path &reportFile) {
    const std::optional<std::string> report = ReadFile(reportFile);
    if (!report) return "the fault library was not loaded into the program";
    std::string missing;
    for (const auto &[fn, n] : c.faults)
        if (report->find("dead " + fn + "\n") != std::string::npos &&
            report->find("fired " + fn + "\n") == std::string::npos)
            missing += (missing.empty() ? "" : ", ") + fn;
    if (missing.empty()) return "";
    return "the fault library cannot reach " + missing + " in this build: the program serves it itself";
}

namespace {

void Collect(const Case &c, const Sandbox &box, const Ending &ending, Outcome &o) {
    o.out = ending.out;
    o.err = ending.err;
    o.timedOut = ending.timedOut;
    o.usage = ending.usage;
    if (WIFEXITED(ending.waitStatus)) {
        o.exited = true;
        o.status = WEXITSTATUS(ending.waitStatus);
    } else if (WIFSIGNALED(ending.waitStatus)) {
        o.signal = WTERMSIG(ending.waitStatus);
    }
    if (ending.outCut) o.cut.push_back(c.merge ? "standard output and error, joined" : "standard output");
    if (ending.errCut) o.cut.push_back("standard error");
    if (c.stdoutTo == StdoutTo::File || c.stdoutTo == StdoutTo::FileRw) {
        bool cut = false;
        o.out = ReadFile(box.at("stdout"), cut).value_or("");
        if (cut) o.cut.push_back("standard output");
    }
    const fs::path work = box.at("work");
    for (const auto &[path, expected] : c.filesAfter) {
        struct stat st {};
        bool cut = false;
        if (::stat((work / path).c_str(), &st) != 0) o.filesAfter.emplace_back(std::nullopt);
        else if (S_ISDIR(st.st_mode)) o.filesAfter.emplace_back(std::string());
        else o.filesAfter.emplace_back(ReadFile(work / path, cut).value_or(""));
        if (cut) o.cut.push_back("file " + path);
    }
    if (!c.faults.empty()) o.skipped = FaultsNotHeld(c, box.at("faults"));
}

}  // namespace

// ---- the parts every started process goes through

Sandbox::Sandbox(bool keep) : keep_(keep) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/clicorpus-XXXXXX";
    {
        const std::lock_guard<std::mutex> hold(Living().lock);
        if (::mkdtemp(pattern.data()) == nullptr) throw SetupError(SysError("mkdtemp"));
        Living().folders.emplace(pattern, keep);
    }
    root_ = pattern;
    fs::create_directory(root_ / "work");
}

Sandbox::~Sandbox() {
    {
        const std::lock_guard<std::mutex> hold(Living().lock);
        Living().folders.erase(root_.string());
    }
    if (!keep_) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

void EndEverything() {
    Live &live = Living();
    live.lock.lock();  // for good: nothing is started or made after this
    for (const pid_t group : live.groups) ::kill(-group, SIGKILL);
    for (const auto &[folder, kept] : live.folders) {
        std::error_code ec;
        // A second pass takes what a thread was still writing in the first.
        if (kept) continue;
        fs::remove_all(folder, ec);
        fs::remove_all(folder, ec);
    }
}

pid_t Spawn(const SpawnRequest &request) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The runner keeps its descriptors 0 to 2 open (see main), so every
    // descriptor handed over here is 3 or above and no dup2 overwrites
    // another's source. dup2 clears close-on-exec on the copy; the rest of
    // the runner's descriptors are close-on-exec.
    for (int i = 0; i < 3; ++i) {
        if (request.fds[i] < 0) posix_spawn_file_actions_addclose(&actions, i);
        else posix_spawn_file_actions_adddup2(&actions, request.fds[i], i);
    }
    // Nothing else of the runner's, nor what its caller left open, reaches
    // the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, request.dir.c_str());
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE above all: the runner ignores it
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::vector<char *> argv = Pointers(request.argv), env = Pointers(request.env);
    pid_t pid = -1;
    int error = 0;
    {
        const std::lock_guard<std::mutex> hold(Living().lock);
        error = ::posix_spawn(&pid, request.exe.c_str(), &actions, &attr, argv.data(), env.data());
        if (error == 0) Living().groups.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) throw SetupError(SysError("cannot start " + request.exe, error));
    return pid;
}

namespace {

// Appends what `fd` has to `into` without blocking, up to limits::kOutput
// bytes (what comes beyond is read and dropped, and `cut` set); closes it at
// its end (or on EIO from a pseudo-terminal whose other side is gone).
void Drain(Fd &fd, std::string &into, bool &cut) {
    char buffer[65536];
    while (fd) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) Keep(into, buffer, static_cast<std::size_t>(n), cut);
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && errno == EAGAIN) return;
        else fd.reset();
    }
}

// Writes what the pipe takes of the rest of `p.input`; closes it once all is
// written or the reader is gone.
void Feed(Pipes &p, std::size_t &written) {
    if (!p.in) return;
    while (written < p.input.size()) {
        const ssize_t k = ::write(p.in.get(), p.input.data() + written, p.input.size() - written);
        if (k > 0) written += static_cast<std::size_t>(k);
        else if (k < 0 && errno == EINTR) continue;
        else if (k < 0 && errno == EAGAIN) return;
        else break;  // the reader is gone
    }
    p.in.reset();
}

void Limit(Pipes &p, std::string &out) {
    if (p.outLimit && p.out && out.size() >= *p.outLimit) {
        out.resize(*p.outLimit);
        p.out.reset();
    }
}

// Moves what can move without blocking: input in, output and error out.
void Transfer(Pipes &p, std::size_t &written, Ending &e) {
    Feed(p, written);
    Drain(p.out, e.out, e.outCut);
    Limit(p, e.out);
    Drain(p.err, e.err, e.errCut);
}

// `seconds` from now; at most ten million (the limits of a case's timeout
// and the timeout scale keep it well below), so that nothing overflows.
Clock::time_point After(double seconds) {
    const double bounded = !(seconds < 1e7) ? 1e7 : seconds > 0 ? seconds : 0;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

int MillisecondsUntil(Clock::time_point t) {
    const auto left = std::chrono::duration<double, std::milli>(t - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 3.6e6));
}

// Sleeps until a pipe is ready, the process ends (`exitFd`, unless it has
// ended already) or `until`.
void Wait(const Pipes &p, const Fd &exitFd, bool ended, Clock::time_point until) {
    pollfd fds[4];
    nfds_t n = 0;
    if (p.in) fds[n++] = {p.in.get(), POLLOUT, 0};
    if (p.out) fds[n++] = {p.out.get(), POLLIN, 0};
    if (p.err) fds[n++] = {p.err.get(), POLLIN, 0};
    if (!ended) fds[n++] = {exitFd.get(), POLLIN, 0};
    ::poll(fds, n, MillisecondsUntil(until));
}

}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Ending Pump(pid_t pid, Pipes p, double timeout, double linger) {
    Ending e;
    // Readable once the process has ended: the loop sleeps until something
    // happens, never on a fixed tick.
    const Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!exitFd) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::lock_guard<std::mutex> hold(Living().lock);
        Living().groups.erase(pid);
        throw SetupError(SysError("pidfd_open", error));
    }
    SetNonBlocking(p.in);
    SetNonBlocking(p.out);
    SetNonBlocking(p.err);

    std::size_t written = 0;
    const auto deadline = After(timeout);
    std::optional<Clock::time_point> lingerEnd;
    for (;;) {
        if (lingerEnd && !p.out && !p.err) break;
        Wait(p, exitFd, lingerEnd.has_value(), lingerEnd.value_or(deadline));
        Transfer(p, written, e);
        if (!lingerEnd && ::wait4(pid, &e.waitStatus, WNOHANG, &e.usage) == pid) {
            e.ended = Clock::now();
            lingerEnd = After(linger);
        }
        if (lingerEnd && Clock::now() >= *lingerEnd) break;
        if (!lingerEnd && Clock::now() >= deadline) {
            e.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &e.waitStatus, 0);
            break;
        }
    }
    e.written = written;
    // Whatever the process left behind in its group goes with it.
    {
        const std::lock_guard<std::mutex> hold(Living().lock);
        ::kill(-pid, SIGKILL);
        Living().groups.erase(pid);
    }
    Drain(p.out, e.out, e.outCut);
    Limit(p, e.out);
    Drain(p.err, e.err, e.errCut);
    return e;
}

Ending RunJoined(SpawnRequest request, const std::string &input, double timeout) {
    auto [inRead, inWrite] = Pipe();
    auto [outRead, outWrite] = Pipe();
    request.fds[0] = inRead.get();
    request.fds[1] = request.fds[2] = outWrite.get();
    const pid_t pid = Spawn(request);
    inRead.reset();
    outWrite.reset();
    Pipes pipes;
    pipes.in = std::move(inWrite);
    pipes.out = std::move(outRead);
    pipes.input = input;
    return Pump(pid, std::move(pipes), timeout, 0);
}

Ready Prepare(const Case &c, const Options &options, const Sandbox &box) {
    Ready r;
    LayOut(c, box);
    const Command cmd = BuildCommand(c, options, box);
    r.unwrapped = cmd.unwrapped;
    r.skipped = cmd.skipped;
    if (!r.skipped.empty()) return r;
    Environment env = BuildEnvironment(c, options, box, cmd);
    r.command = cmd.Shown();
    r.environment = std::move(env.changes);
    r.request.exe = cmd.exe;
    r.request.argv = cmd.argv;
    r.request.env = std::move(env.all);
    r.request.dir = box.at("work").string();
    return r;
}

Launched Launch(const Case &c, const Ready &ready, const Options &options, const Sandbox &box) {
    Streams streams;
    ArrangeInput(c, box, streams);
    ArrangeOutput(c, box, streams);
    SpawnRequest request = ready.request;
    for (int i = 0; i < 3; ++i) request.fds[i] = streams.child[i].get();
    if (c.merge) request.fds[2] = request.fds[1];
    Launched l;
    l.start = Clock::now();
    l.pid = Spawn(request);  // if it throws, every descriptor closes itself
    for (auto &fd : streams.child) fd.reset();
    const std::size_t inputSize = c.readAllInput ? c.stdinData.Size(request.dir) : 0;
    l.ending = Pump(l.pid, std::move(streams.pipes), c.timeout * options.timeoutScale, c.linger);
    if (streams.input) l.unread = Unread(streams.input, inputSize, l.ending.written);
    return l;
}

Outcome Execute(const Case &c, const Options &options, const Sandbox &box) {
    Outcome o;
    o.work = box.at("work").string();
    const Ready ready = Prepare(c, options, box);
    o.unwrapped = ready.unwrapped;
    o.skipped = ready.skipped;
    if (!o.skipped.empty()) return o;
    o.command = ready.command;
    o.environment = ready.environment;
    const Launched l = Launch(c, ready, options, box);
    o.pid = l.pid;
    Collect(c, box, l.ending, o);
    o.unread = l.unread;
    if (!l.ending.timedOut) o.wall = std::chrono::duration<double>(l.ending.ended - l.start).count();
    return o;
}

}  // namespace clicorpus
