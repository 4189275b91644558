// Reading the case files: one reference case, how to run a program and what
// it must do, and the table of keys a case is written with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace clicorpus {

// Texts that stand for values known only when the case runs: the case's
// working folder, and (in expectations) the process id of the program.
inline constexpr const char *kWorkToken = "${WORK}";
inline constexpr const char *kPidToken = "${PID}";

// What the runner reads and keeps at most. A case beyond one fails under its
// name with the limit in the message; a case file beyond one cannot be read.
namespace limits {
inline constexpr std::size_t kCaseFile = std::size_t{16} << 20;  // bytes of one case file
inline constexpr std::size_t kDepth = 64;                         // objects and lists nested in a case file
inline constexpr std::size_t kRows = 10000;                       // rows of one table
inline constexpr std::size_t kBytes = std::size_t{64} << 20;      // bytes of one value in the byte form, made
inline constexpr std::size_t kOutput = std::size_t{64} << 20;     // bytes kept of a stream or a file left behind
inline constexpr std::size_t kPattern = 4096;                     // bytes of one regular expression
inline constexpr double kTimeout = 3600;                          // seconds of "timeout"
inline constexpr double kLinger = 600;                            // seconds of "linger"
inline constexpr unsigned long long kSparse = 1ULL << 40;         // bytes of a sparse file
inline constexpr long kFaultCall = 1000000000;                    // the N of a fault
}  // namespace limits

// Bytes as a case gives them, read once: literal bytes, the places where
// ${WORK} and ${PID} stand, and repeats, whose bytes are made only when they
// are asked for (the largest case's are megabytes).
class Bytes {
  public:
    struct Piece {
        enum class Kind { Literal, Work, Pid, Repeat };
        Kind kind = Kind::Literal;
        std::string literal;                // Literal
        std::shared_ptr<const Bytes> unit;  // Repeat: what is repeated
        std::size_t count = 0;              // Repeat: how many times
    };

    Bytes() = default;
    explicit Bytes(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
    const std::vector<Piece> &pieces() const { return pieces_; }

    // The bytes, with `work` for ${WORK} and `pid` for ${PID}; an empty value
    // leaves its token as written.
    std::string For(const std::string &work, const std::string &pid = "") const;
    // The same bytes handed to `sink` a part at a time, a repeat's in parts
    // of at most about 64 KiB.
    void Write(const std::string &work, const std::string &pid, const std::function<void(std::string_view)> &sink) const;
    // How many bytes For gives, without making them.
    std::size_t Size(const std::string &work = "", const std::string &pid = "") const;
    // Whether `text` is part of a literal piece (of a repeated one too).
    bool Holds(std::string_view text) const;
    // Whether ${PID} stands anywhere in them.
    bool NamesPid() const;

  private:
    std::vector<Piece> pieces_;
};

// What a stream, or a file left behind, must hold.
struct Expectation {
    enum class Kind { Exact, Regex, Shell, Any };
    Kind kind = Kind::Exact;
    Bytes data;           // Exact: the bytes
    std::string pattern;  // Regex: RE2 syntax, bytes as Latin-1, matched against the whole text;
                          // Shell: a /bin/sh script that reads the text and exits 0 to accept it
};

// Something to lay out in the working folder before the program starts.
struct Entry {
    enum class Kind { File, Dir, Symlink, Sparse };
    Kind kind = Kind::File;
    Bytes content;          // file bytes
    unsigned mode = 0644;   // file permissions
    Bytes target;           // symlink target
    unsigned long long size = 0;  // sparse file: its length, all NUL bytes
};

enum class StdinFrom { Null, Pipe, File, Closed };
enum class StdoutTo { Pipe, File, FileRw, Null, Full, Closed, Tty };

struct Case {
    std::string source;   // case file it came from (its name)
    std::string file;     // its path
    int line = 0;         // where in it the case (or its table row) begins
    std::string program;  // program under test
    std::string name;     // identifier, unique per program

    std::vector<Bytes> args;
    std::optional<Bytes> argv0;  // defaults to the program's bare name

    StdinFrom stdinFrom = StdinFrom::Null;
    Bytes stdinData;  // for Pipe and File
    bool readAllInput = false;  // the program must read its standard input (Pipe) to its end

    StdoutTo stdoutTo = StdoutTo::Pipe;
    bool merge = false;  // standard error shares standard output
    std::optional<std::size_t> stdoutLimit;  // read this many bytes, then close the pipe
    std::optional<Bytes> stdoutBefore;       // FileRw: what the file holds before the program starts

    std::vector<std::pair<std::string, Entry>> files;
    std::vector<std::pair<std::string, std::optional<Bytes>>> env;  // nullopt unsets
    std::vector<std::pair<std::string, Bytes>> stubs;               // name -> script

    std::vector<std::pair<std::string, long>> faults;  // C library calls made to fail, from the N-th on
    bool wrap = true;  // false: run without the wrapper even when one is given

    double timeout = 10.0;  // seconds
    double linger = 2.0;    // seconds to wait for descendants after the program ends

    Expectation out, err, joined;
    bool checkOut = true, checkErr = true, checkJoined = false;
    std::optional<int> status;
    std::optional<int> signal;
    std::vector<std::pair<std::string, std::optional<Expectation>>> filesAfter;  // nullopt: absent
};

// The case files at `path`: every *.json file in it if it is a folder, else
// the one file.
std::vector<std::filesystem::path> CaseFiles(const std::string &path, std::vector<std::string> &errors);

// The family of a program: its name without the number (line-echo-01's is
// line-echo).
std::string Family(const std::string &program);

// The file among `files` that holds the cases of `program` (line-echo-01's
// are in line-echo.json), or an empty path.
std::filesystem::path FileOf(const std::string &program, const std::vector<std::filesystem::path> &files);

// A case that cannot be read but names its program and itself: it fails
// under its own name, with the reason.
struct Broken {
    std::string source, file;
    int line = 0;
    std::string program, name;
    std::string reason;
};

// What reading case files gives.
struct Loaded {
    std::vector<Case> cases;
    std::vector<Broken> broken;
    std::vector<std::string> errors;      // every problem, broken cases included, each naming its file
    std::vector<std::string> unreadable;  // files that are no case file at all (not JSON, no "cases")
    std::vector<std::string> unnamed;     // problems no test of a case can report (a case naming no program)
};

// Reads the cases of `files`. Problems are appended to `errors`; cases that
// load are returned. With `compilePatterns`, every regular expression is
// compiled to check it; otherwise a pattern is compiled when it is used.
// Given `only` (program and case names), the other cases are not read.
using CaseNames = std::set<std::pair<std::string, std::string>>;
Loaded Load(const std::vector<std::filesystem::path> &files, bool compilePatterns, const CaseNames *only = nullptr);
std::vector<Case> LoadCases(const std::vector<std::filesystem::path> &files, bool compilePatterns,
                            std::vector<std::string> &errors, const CaseNames *only = nullptr);

// Every case of `files` as JSON, tables and programs expanded:
// {"cases": [{"program", "name", "file", "line", "case": {...}}, ...]}.
std::string ExpandedCases(const std::vector<std::filesystem::path> &files);

// Why `pattern` is no regular expression a case can use (too long, or not
// RE2's syntax), or "".
std::string PatternError(const std::string &pattern);
// Whether `pattern` matches the whole of `text`; `error` says why it could
// not be judged (then false).
bool Matches(const std::string &pattern, std::string_view text, std::string &error);

// The keys a case is written with, as the Markdown table of docs/case-format.md.
std::string KeyTable();

}  // namespace clicorpus
