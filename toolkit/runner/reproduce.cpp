#include "reproduce.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace clicorpus {

namespace fs = std::filesystem;

namespace {

// Stand-ins for ${WORK} and ${PID} while bytes are decoded: they become
// the script's $work and $pid.
constexpr const char *kWork = "\x01W\x01";
constexpr const char *kPid = "\x01P\x01";

// A printf format that writes `bytes`, and its arguments ("$work", "$pid").
std::string Format(const std::string &bytes, std::string &args) {
    std::string f;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (bytes.compare(i, 3, kWork) == 0 || bytes.compare(i, 3, kPid) == 0) {
            f += "%s";
            args += bytes[i + 1] == 'W' ? " \"$work\"" : " \"$pid\"";
            i += 2;
        } else if (b == '%') {
            f += "%%";
        } else if (b >= 0x20 && b < 0x7f && b != '\\' && b != '\'') {
            f += static_cast<char>(b);
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", b);
            f += octal;
        }
    }
    return f;
}

// One printf of `bytes`, ${WORK} as $work and (with `pid`) ${PID} as $pid.
std::string Printf(const Bytes &bytes, bool pid) {
    std::string args;
    const std::string f = Format(bytes.For(kWork, pid ? kPid : ""), args);
    return f.empty() ? "" : "printf -- '" + f + "'" + args + "; ";
}

// Shell commands that write `bytes` to standard output; a long repeat
// becomes a loop.
std::string Emit(const Bytes &bytes, bool pid, int depth = 0) {
    std::string s;
    std::vector<Bytes::Piece> run;  // pieces printed as they are
    for (const auto &piece : bytes.pieces()) {
        if (piece.kind != Bytes::Piece::Kind::Repeat || piece.count <= 64) {
            run.push_back(piece);
            continue;
        }
        s += Printf(Bytes(std::move(run)), pid);
        run.clear();
        // The unit doubled, and the doublings that make up the count added.
        const std::string u = "\"$root/u" + std::to_string(depth) + "\"", r = "\"$root/r" + std::to_string(depth) + "\"";
        s += "{ " + Emit(*piece.unit, pid, depth + 1) + ": ; } >" + u + "; : >" + r + "; n=" + std::to_string(piece.count) +
             "; while [ $n -gt 0 ]; do " + "if [ $((n % 2)) = 1 ]; then cat " + u + " >>" + r + "; fi; n=$((n / 2)); " +
             "if [ $n -gt 0 ]; then cat " + u + " " + u + " >" + u + ".2; mv " + u + ".2 " + u + "; fi; done; cat " + r +
             "; ";
    }
    return s + Printf(Bytes(std::move(run)), pid);
}

std::string WriteTo(const Bytes &bytes, const std::string &file, bool pid = false) {
    return "{ " + Emit(bytes, pid) + ": ; } > " + file + "\n";
}

// A shell word for bytes, ${WORK} as $work.
std::string Word(const Bytes &bytes) {
    std::string text = bytes.For(kWork), w;
    for (std::size_t at; (at = text.find(kWork)) != std::string::npos;) {
        w += ShellQuote(text.substr(0, at)) + "\"$work\"";
        text.erase(0, at + 3);
    }
    return w + ShellQuote(text);
}

std::string StdinText(const Case &c) {
    switch (c.stdinFrom) {
        case StdinFrom::Null: return "/dev/null";
        case StdinFrom::Closed: return "closed";
        case StdinFrom::File: return "a file of " + std::to_string(c.stdinData.Size()) + " bytes";
        case StdinFrom::Pipe: return "a pipe, fed " + std::to_string(c.stdinData.Size()) + " bytes";
    }
    return "";
}

std::string FilesText(const Case &c) {
    std::string s;
    for (const auto &[path, e] : c.files) {
        s += (s.empty() ? "" : ", ") + path;
        if (e.kind == Entry::Kind::Dir) s += "/";
        else if (e.kind == Entry::Kind::Symlink) s += " -> " + e.target.For("");
        else if (e.kind == Entry::Kind::Sparse) s += " (" + std::to_string(e.size) + " NUL bytes, sparse)";
        else s += " (" + std::to_string(e.content.Size()) + " bytes)";
    }
    return s.empty() ? "none" : s;
}

std::string Suite(std::string program) {
    std::replace(program.begin(), program.end(), '-', '_');
    return program;
}

// ---- the script's parts

std::string LayOut(const Case &c) {
    std::string s;
    for (const auto &[path, e] : c.files) {
        const std::string p = ShellQuote("./" + path);
        if (path.find('/') != std::string::npos)
            s += "mkdir -p " + ShellQuote("./" + path.substr(0, path.rfind('/'))) + "\n";
        switch (e.kind) {
            case Entry::Kind::Dir: s += "mkdir -p " + p + "\n"; break;
            case Entry::Kind::Symlink: s += "ln -s " + Word(e.target) + " " + p + "\n"; break;
            case Entry::Kind::Sparse: s += "truncate -s " + std::to_string(e.size) + " " + p + "\n"; break;
            case Entry::Kind::File: {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%o", e.mode);
                s += WriteTo(e.content, p) + "chmod " + mode + " " + p + "\n";
                break;
            }
        }
    }
    for (const auto &[name, script] : c.stubs)
        s += "mkdir -p \"$root/stubs\"\n" + WriteTo(script, "\"$root/stubs/\"" + ShellQuote(name)) +
             "chmod 755 \"$root/stubs/\"" + ShellQuote(name) + "\n";
    return s;
}

// Redirections of the program's descriptors, and the helpers that feed and
// drain its pipes.
std::string Streams(const Case &c, std::string &helpers) {
    std::string r;
    switch (c.stdinFrom) {
        case StdinFrom::Null: r += " </dev/null"; break;
        case StdinFrom::Closed: r += " <&-"; break;
        case StdinFrom::File: helpers += WriteTo(c.stdinData, "\"$root/stdin\""); r += " <\"$root/stdin\""; break;
        case StdinFrom::Pipe:  // an anonymous pipe, from `feed` (see Script)
            helpers += WriteTo(c.stdinData, "\"$root/stdin\"");
            break;
    }
    switch (c.stdoutTo) {
        case StdoutTo::Pipe:
        case StdoutTo::Tty:
            helpers += "mkfifo \"$root/out\"\n" +
                       std::string(c.stdoutLimit ? "head -c " + std::to_string(*c.stdoutLimit) : "cat") +
                       " \"$root/out\" >\"$root/stdout\" &\n";
            r += " >\"$root/out\"";
            break;
        case StdoutTo::File: r += " >\"$root/stdout\""; break;
        case StdoutTo::FileRw: r += " 1<>\"$root/stdout\""; break;
        case StdoutTo::Null: r += " >/dev/null"; break;
        case StdoutTo::Full: r += " >/dev/full"; break;
        case StdoutTo::Closed: r += " >&-"; break;
    }
    return r + (c.merge ? " 2>&1" : " 2>\"$root/stderr\"");
}

// The command line: the case's environment through env, then the program
// under its argv[0] (through perl's exec, which changes nothing else), or
// the wrapper.
std::string CommandLine(const Case &c, const Options &options) {
    std::string env = "env", set;  // env takes its -u before the assignments
    std::string path = "\"$PATH\"";
    for (const auto &[name, value] : c.env) {
        if (name == "PATH") path = value ? Word(*value) : "";
        else if (value) set += " " + ShellQuote(name) + "=" + Word(*value);
        else env += " -u " + ShellQuote(name);
    }
    env += set;
    if (!c.stubs.empty()) path = path.empty() ? "\"$root/stubs\"" : "\"$root/stubs:\"" + path;
    if (!c.faults.empty()) {
        std::string f;
        for (const auto &[fn, n] : c.faults) f += (f.empty() ? "" : ",") + fn + "=" + std::to_string(n);
        env += " CLICORPUS_FAULTS=" + f + " CLICORPUS_FAULTS_REPORT=\"$root/faults\"" +
               " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
    }
    if (!path.empty()) env += " PATH=" + path;
    const std::string argv0 = c.argv0 ? Word(*c.argv0) : ShellQuote(c.program);
    std::string line = env;
    if (!options.wrapper.empty() && c.wrap && c.faults.empty()) {
        for (const auto &w : options.wrapper) line += " " + ShellQuote(w);
        line += " \"$bin\"/" + ShellQuote(c.program);
    } else if (!c.faults.empty()) {  // the fault library goes into the program, not into perl
        line += " /usr/bin/perl -e '$ENV{LD_PRELOAD} = shift; $p = shift; exec {$p} @ARGV or exit 127' " +
                ShellQuote(options.faultLibrary) + " \"$bin\"/" + ShellQuote(c.program) + " " + argv0;
    } else {
        line += " /usr/bin/perl -e '$p = shift; exec {$p} @ARGV or exit 127' \"$bin\"/" + ShellQuote(c.program) + " " + argv0;
    }
    for (const auto &a : c.args) line += " " + Word(a);
    return line;
}

// Checks of one expectation against a file of the run.
std::string Expect(const Expectation &e, const std::string &what, const std::string &file) {
    switch (e.kind) {
        case Expectation::Kind::Any: return "";
        case Expectation::Kind::Exact:
            return WriteTo(e.data, "\"$root/expected\"", true) + "cmp -s \"$root/expected\" " + file +
                   " || miss " + ShellQuote(what + " differs:") + " \"$(cmp \"$root/expected\" " + file + " 2>&1)\"\n";
        case Expectation::Kind::Regex:
            return "grep -Pzq " + ShellQuote("\\A(?:" + e.pattern + ")\\z") + " " + file + " || miss " +
                   ShellQuote(what + " does not match /" + e.pattern + "/") + "\n";
        case Expectation::Kind::Shell:
            return "(mkdir -p \"$root/check\" && cd \"$root/check\" && PID=$pid TMPDIR=\"$root/check\" sh -c " +
                   ShellQuote(e.pattern) + " <" + file + ") || miss " + ShellQuote(what + " rejected by: " + e.pattern) +
                   "\n";
    }
    return "";
}

std::string Checks(const Case &c) {
    std::string s;
    if (c.status) s += "[ $status = " + std::to_string(*c.status) + " ] || miss \"exit status $status, expected " + std::to_string(*c.status) + "\"\n";
    if (c.signal) s += "[ $status = " + std::to_string(128 + *c.signal) + " ] || miss \"status $status, expected signal " + std::to_string(*c.signal) + "\"\n";
    const bool out = c.stdoutTo != StdoutTo::Null && c.stdoutTo != StdoutTo::Full && c.stdoutTo != StdoutTo::Closed;
    if (out) s += "touch \"$root/stdout\"\n";
    if (!c.merge) s += "touch \"$root/stderr\"\n";
    if (c.checkJoined) s += Expect(c.joined, "output", "\"$root/stdout\"");
    if (c.checkOut) s += Expect(c.out, "standard output", "\"$root/stdout\"");
    if (c.checkErr) s += Expect(c.err, "standard error", "\"$root/stderr\"");
    for (const auto &[path, e] : c.filesAfter) {
        const std::string p = "\"$work\"/" + ShellQuote(path);
        if (!e) s += "! [ -e " + p + " ] || miss " + ShellQuote(path + " should not exist") + "\n";
        else s += "[ -e " + p + " ] || miss " + ShellQuote(path + " was not left behind") + "\n" +
                  "[ ! -e " + p + " ] || { " + Expect(*e, "file " + path, p) + "}\n";
    }
    return s;
}

}  // namespace

std::string Script(const Case &c, const Options &options) {
    std::string helpers;
    const std::string streams = Streams(c, helpers);
    return "#!/bin/sh\n"
           "# " + c.program + " / " + c.name + ", the case at " + c.source + ":" + std::to_string(c.line) +
           ", run as clicorpus-cases runs it.\n"
           "#   sh THIS [PROGRAM-FOLDER]     prints PASS or what differs; exits 0 or 1\n" +
           (c.stdoutTo == StdoutTo::Tty ? "# (the runner gives it a terminal for standard output; here, a pipe)\n" : "") +
           "bin=${1:-" + ShellQuote(options.binDir) + "}\n"
           "root=$(mktemp -d) || exit 2\n"
           "work=$root/work\n"
           "mkdir \"$work\" && cd \"$work\" || exit 2\n"
           "fails=0\n"
           "miss() { echo \"FAIL: $*\"; fails=1; }\n" +
           LayOut(c) + helpers + (c.stdinFrom == StdinFrom::Pipe ? "cat \"$root/stdin\" 2>/dev/null | " : "") + "(exec" +
           streams + "; exec " + CommandLine(c, options) + ") &\n"
           "pid=$!\n"
           "wait $pid; status=$?\n"
           "wait\n" +
           Checks(c) +
           "if [ $fails = 0 ]; then echo PASS; rm -rf \"$root\"; else echo \"kept: $root\"; fi\n"
           "exit $fails\n";
}

std::string ShellQuote(const std::string &word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%") == std::string::npos)
        return word;
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// How the user asks for a case's script from where they are: the
// `clicorpus` command beside an installed runner, or the one of the build
// folder the runner was built in, by the name that finds it (its bare name
// when its folder is on PATH); the runner's own --show where neither is.
static std::string ShowCommand(const std::string &file, const std::string &test) {
    static const std::string command = [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        std::vector<fs::path> candidates;
        if (!ec) candidates.push_back(self.parent_path() / "clicorpus");
#ifdef CLICORPUS_BUILD_COMMAND
        candidates.emplace_back(CLICORPUS_BUILD_COMMAND);
#endif
        for (const auto &c : candidates) {
            if (c.empty() || !fs::is_regular_file(c, ec)) continue;
            const char *path = std::getenv("PATH");
            std::string rest = path ? path : "";
            for (std::size_t at = 0; at <= rest.size();) {
                const std::size_t end = std::min(rest.find(':', at), rest.size());
                if (fs::equivalent(fs::path(rest.substr(at, end - at)), c.parent_path(), ec)) return std::string("clicorpus show");
                at = end + 1;
            }
            return ShellQuote(c.string()) + " show";
        }
        return std::string();
    }();
    if (command.empty()) return "clicorpus-cases --cases " + ShellQuote(file) + " --show " + test;
    return command + " --cases " + ShellQuote(file) + " " + test;
}

std::string HowItRan(const Case &c, const Outcome &o) {
    std::string command;
    for (const auto &w : o.command) command += (command.empty() ? "" : " ") + ShellQuote(w);
    std::string env;
    for (const auto &e : o.environment) env += (env.empty() ? "" : " ") + ShellQuote(e);
    return "  how it ran, in " + o.work + ":\n    " + (env.empty() ? "" : "env " + env + " ") + command +
           "\n    files: " + FilesText(c) + "\n    standard input: " + StdinText(c) +
           "\n  a script that reproduces it: " + ShowCommand(c.file, Suite(c.program) + "." + c.name) + "\n";
}

}  // namespace clicorpus
