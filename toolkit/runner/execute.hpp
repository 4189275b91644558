// Runs one case's program in a fresh folder and collects what it did.
//
// Every process the runner starts (a case's program, a property check's
// shell) goes through Spawn, and is then followed by Pump until it ends or
// its time is up; both wake on the process's exit as well as on its pipes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "case.hpp"

namespace clicorpus {

struct Options {
    std::string binDir;                // folder of the programs under test
    // Command words put before every program run; the first is a resolved
    // path. With placeholders ({program}, {argv0}, {preload}) they are the
    // whole command line but the case's arguments.
    std::vector<std::string> wrapper;
    std::string faultLibrary;          // preloaded for cases that inject faults
    double timeoutScale = 1.0;         // multiplies every case's timeout
    bool keep = false;                 // keep the working folders for inspection
    unsigned jobs = 1;                 // cases run at a time
};

// A case could not be started (a file could not be laid out, the program is
// missing, exec failed): a fault of the setup, not of the program.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// A fresh temporary folder under $TMPDIR (or /tmp), removed when it goes out of
// scope unless kept. It holds the program's working folder `work/` and,
// beside it, the runner's own files and folders for the case (`stubs/`,
// `prog/`, `check/`, the standard input and output files).
class Sandbox {
  public:
    explicit Sandbox(bool keep);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;
    std::filesystem::path at(const char *name) const { return root_ / name; }

  private:
    std::filesystem::path root_;
    bool keep_;
};

// One process to start: what it runs, where, and what stands on its
// descriptors 0, 1 and 2 (-1 leaves that descriptor closed).
struct SpawnRequest {
    std::string exe;  // a path; not looked up through PATH
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string dir;
    int fds[3] = {-1, -1, -1};
};

// Starts the process in a process group of its own, with every signal at its
// default action and none blocked, and no descriptor but 0, 1 and 2. Throws
// SetupError if it cannot be started. The group is the runner's until Pump
// has ended it.
pid_t Spawn(const SpawnRequest &request);

// Kills every process group the runner started and has not ended yet, and
// removes every temporary folder it made and has not removed (those it keeps
// stay). For a runner stopped by a signal: nothing can be started or made
// afterwards, so the caller ends the process next.
void EndEverything();

// The runner's ends of a started process's pipes (none where not open).
struct Pipes {
    Fd in;  // written from `input`, then closed
    Fd out;
    Fd err;
    std::string input;
    std::optional<std::size_t> outLimit;  // close `out` once this many bytes are read
};

struct Ending {
    std::string out, err;
    bool outCut = false, errCut = false;  // more came than limits::kOutput; the rest was not kept
    bool timedOut = false;
    std::size_t written = 0;  // bytes of `input` that went into the pipe
    int waitStatus = 0;
    rusage usage{};     // of the process (and the children it waited for), from wait4
    std::chrono::steady_clock::time_point ended{};  // when it was seen to end
};

// Feeds and drains the pipes until the process has ended and its pipes are
// closed, or `linger` seconds after it ended, or `timeout` seconds after the
// start (then the process group is killed and timedOut set). Whatever is
// left of the process group afterwards is killed.
Ending Pump(pid_t pid, Pipes pipes, double timeout, double linger);

// Spawns `request` with `input` on its standard input and its standard output
// and error joined in `out`, and pumps it until it ends (its own descriptors
// in `request.fds` are ignored).
Ending RunJoined(SpawnRequest request, const std::string &input, double timeout);

struct Outcome {
    std::string out;  // standard output, or both streams when merged
    std::string err;
    bool timedOut = false;
    bool exited = false;
    int status = -1;  // exit status when exited
    int signal = 0;   // terminating signal otherwise
    std::string work;   // the case's working folder
    long pid = 0;       // process id of the program (or of its wrapper)
    std::optional<std::size_t> unread;  // with c.readAllInput: bytes of standard input left unread
    std::vector<std::optional<std::string>> filesAfter;  // as c.filesAfter: content, nullopt if absent
    std::vector<std::string> cut;  // what held more than limits::kOutput bytes ("standard output", "file x")
    std::vector<std::string> command;      // the command line run (as bash's exec -a ARGV0 FILE ARGS... where
                                           // the file run is not argv[0])
    std::vector<std::string> environment;  // the changes to the runner's environment: NAME=value, or -u NAME
    std::string unwrapped;   // why the program ran without the wrapper, if it did
    std::string skipped;     // why the case cannot be judged in this configuration, if so
    rusage usage{};          // what the program cost (see Ending)
    double wall = 0;         // seconds from before its start until it was seen to end
};

// Which of the case's faults took no hold, from the report the fault library
// wrote to `report`: those whose calls something else in the program serves
// (it says "dead") and that never failed; "" when none.
std::string FaultsNotHeld(const Case &c, const std::filesystem::path &report);

// A case made ready to start: its folder laid out, its command line and
// environment built (the request's descriptors are set when it starts).
struct Ready {
    SpawnRequest request;
    std::vector<std::string> command, environment;  // as in Outcome
    std::string unwrapped, skipped;                 // as in Outcome; nothing to start when skipped
};

// Lays out the case's folder in `box` and builds what it starts. Throws
// SetupError when that cannot be done.
Ready Prepare(const Case &c, const Options &options, const Sandbox &box);

// A prepared case started: its standard streams arranged, the program
// spawned, fed and drained until it ended (see Pump).
struct Launched {
    Ending ending;
    std::chrono::steady_clock::time_point start{};  // just before it was spawned
    pid_t pid = 0;
    std::optional<std::size_t> unread;  // as in Outcome
};
Launched Launch(const Case &c, const Ready &ready, const Options &options, const Sandbox &box);

// Runs the case in `box`: Prepare, then Launch, then what it did collected.
// Throws SetupError when it cannot be started.
Outcome Execute(const Case &c, const Options &options, const Sandbox &box);

}  // namespace clicorpus
