#include "reproduce.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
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
        // Near the end of the data compare() sees fewer than three bytes and simply finds no
        // match, so no bounds check is needed.
        if (bytes.compare(i, 3, kWork) == 0 || bytes.compare(i, 3, kPid) == 0) {
            f += "%s";
            args += bytes[i + 1] == 'W' ? " \"$work\"" : " \"$pid\"";
            i += 2;
        } else if (b == '%') {
            f += "%%";
        } else if (b >= 0x20 && b < 0x7f && b != '\\' && b != '\'') {
            // Printable ASCII goes in as it is. The single quote and the backslash take the octal
            // branch instead, because Printf puts the format between single quotes and printf
            // gives the backslash a meaning of its own.
            f += static_cast<char>(b);
        } else {
            char octal[8];
            // Three digits each time, so that a digit following in the data is not drawn into the
            // escape: a newline and then '7' become \0127, which printf reads as \012 and a plain
            // 7.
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
    // Empty input gives no command at all, so callers that need one add their own. The `--` keeps
    // a format that starts with '-' from being read as an option, and the closing "; " lets the
    // results be strung together.
    return f.empty() ? "" : "printf -- '" + f + "'" + args + "; ";
}

// Shell commands that write `bytes` to standard output; a long repeat
// becomes a loop.
std::string Emit(const Bytes &bytes, bool pid, int depth = 0) {
    std::string s;
    std::vector<Bytes::Piece> run;  // pieces printed as they are
    for (const auto &piece : bytes.pieces()) {
        // Repeats of up to 64 are written out in full with the neighbouring pieces; only longer
        // ones are worth the loop and its temporary files.
        if (piece.kind != Bytes::Piece::Kind::Repeat || piece.count <= 64) {
            run.push_back(piece);
            continue;
        }
        // What was gathered before the repeat is printed first, which keeps the bytes in order.
        s += Printf(Bytes(std::move(run)), pid);
        // The vector was moved from, so it is cleared to a known empty state before it gathers
        // again.
        run.clear();
        // The unit doubled, and the doublings that make up the count added.
        const std::string u = "\"$root/u" + std::to_string(depth) + "\"", r = "\"$root/r" + std::to_string(depth) + "\"";
        // The unit file doubles on each pass and is appended wherever the count has a 1 bit. For
        // 100, n goes 100, 50, 25, 12, 6, 3, 1; the odd values append 4, 32 and 64 copies, 100 in
        // all. A repeat nested in the unit is written while this unit's file is open, so the depth
        // in the file names keeps the two apart.
        s += "{ " + Emit(*piece.unit, pid, depth + 1) + ": ; } >" + u + "; : >" + r + "; n=" + std::to_string(piece.count) +
             "; while [ $n -gt 0 ]; do " + "if [ $((n % 2)) = 1 ]; then cat " + u + " >>" + r + "; fi; n=$((n / 2)); " +
             "if [ $n -gt 0 ]; then cat " + u + " " + u + " >" + u + ".2; mv " + u + ".2 " + u + "; fi; done; cat " + r +
             "; ";
    }
    return s + Printf(Bytes(std::move(run)), pid);
}

std::string WriteTo(const Bytes &bytes, const std::string &file, bool pid = false) {
    // The `: ;` keeps the braces from being empty, which is a syntax error in the shell, so empty
    // bytes still create an empty file. `file` goes into the script as given and must already be a
    // quoted shell word.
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
    // Gives a list such as "d/, l -> t, f (5 bytes)", with the kind of each entry shown by its
    // suffix.
    for (const auto &[path, e] : c.files) {
        s += (s.empty() ? "" : ", ") + path;
        if (e.kind == Entry::Kind::Dir) s += "/";
        else if (e.kind == Entry::Kind::Symlink) s += " -> " + e.target.For("");
        else if (e.kind == Entry::Kind::Sparse) s += " (" + std::to_string(e.size) + " NUL bytes, sparse)";
        else s += " (" + std::to_string(e.content.Size()) + " bytes)";
    }
    return s.empty() ? "none" : s;
}

// The part before the dot in a test's name, with '-' turned into '_': a program a-b gives a_b. The
// script's --judge argument and the reports use this form.
std::string Suite(std::string program) {
    std::replace(program.begin(), program.end(), '-', '_');
    return program;
}

// ---- the script's parts

std::string LayOut(const Case &c) {
    // The paths are relative, so these commands count on Script having changed to $work first. The
    // leading "./" keeps a name that starts with '-' from being taken as an option.
    std::string s;
    for (const auto &[path, e] : c.files) {
        const std::string p = ShellQuote("./" + path);
        // The parent folders are made for every nested path, since the case need not list them as
        // entries; -p accepts those that exist already.
        if (path.find('/') != std::string::npos)
            s += "mkdir -p " + ShellQuote("./" + path.substr(0, path.rfind('/'))) + "\n";
        switch (e.kind) {
            case Entry::Kind::Dir: s += "mkdir -p " + p + "\n"; break;
            case Entry::Kind::Symlink: s += "ln -s " + Word(e.target) + " " + p + "\n"; break;
            case Entry::Kind::Sparse: s += "truncate -s " + std::to_string(e.size) + " " + p + "\n"; break;
            case Entry::Kind::File: {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%o", e.mode);
                // The mode is set after the content is written, so a read-only mode does not stop
                // the write and the umask does not alter the result.
                s += WriteTo(e.content, p) + "chmod " + mode + " " + p + "\n";
                break;
            }
        }
    }
    // Stubs lie beside $work, not in it, so they do not show up in the program's working folder;
    // CommandLine puts their folder on PATH. The variable stays in double quotes and only the
    // stub's name goes through ShellQuote, which would otherwise stop $root from expanding.
    for (const auto &[name, script] : c.stubs)
        s += "mkdir -p \"$root/stubs\"\n" + WriteTo(script, "\"$root/stubs/\"" + ShellQuote(name)) +
             "chmod 755 \"$root/stubs/\"" + ShellQuote(name) + "\n";
    return s;
}

// Redirections of the program's descriptors, and the helpers that feed and
// drain its pipes.
std::string Streams(const Case &c, std::string &helpers) {
    // `r` is applied to the program alone, while `helpers` runs earlier in the script, so files
    // and pipes named in `r` exist by the time they are opened.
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
            // The reader goes to the background because opening a named pipe blocks until its
            // other end is opened too. With a limit, head leaves after that many bytes, and the
            // program's later writes meet a pipe nobody reads. The script's `wait` lets the reader
            // finish before the output is judged.
            helpers += "mkfifo \"$root/out\"\n" +
                       std::string(c.stdoutLimit ? "head -c " + std::to_string(*c.stdoutLimit) : "cat") +
                       " \"$root/out\" >\"$root/stdout\" &\n";
            r += " >\"$root/out\"";
            break;
        case StdoutTo::File: r += " >\"$root/stdout\""; break;
        case StdoutTo::FileRw:
            if (c.stdoutBefore) helpers += WriteTo(*c.stdoutBefore, "\"$root/stdout\"");
            // `1<>` opens the file for reading and writing without truncating it, so the bytes
            // written from stdoutBefore are still there when the program starts.
            r += " 1<>\"$root/stdout\"";
            break;
        case StdoutTo::Null: r += " >/dev/null"; break;
        case StdoutTo::Full: r += " >/dev/full"; break;
        case StdoutTo::Closed: r += " >&-"; break;
    }
    // This has to come after the redirection of standard output: 2>&1 copies whatever descriptor 1
    // is at that moment.
    return r + (c.merge ? " 2>&1" : " 2>\"$root/stderr\"");
}

// The descriptors a case leaves closed, as "0,1" (perl reopens a closed
// standard descriptor on /dev/null when it starts; the launcher closes it
// again before the program starts).
std::string ClosedFds(const Case &c) {
    std::string fds;
    if (c.stdinFrom == StdinFrom::Closed) fds += "0";
    if (c.stdoutTo == StdoutTo::Closed) fds += std::string(fds.empty() ? "" : ",") + "1";
    // The "-" fills the place when nothing is closed, because the launcher takes its arguments by
    // position and splits this one at commas.
    return fds.empty() ? "-" : fds;
}

// Starts the program as the runner does and writes how it ended to
// $root/status: the program in a process group of its own, every signal at
// its default action and none blocked, only descriptors 0 to 2 open (those
// the case closes, closed), killed with its group when its time is up or
// `linger` seconds after it ended. With `stdin_read`, it holds a copy of
// standard input and counts what the program left of it.
// Arguments: root timeout linger closed-fds read-all preload file argv...
constexpr const char *kLauncher =
    "use POSIX (); use Time::HiRes ();"
    " my ($root, $timeout, $linger, $closed, $all, $preload, $file) = splice @ARGV, 0, 7;"
    " my $in; open($in, \"<&\", \\*STDIN) if $all;"
    " my $pid = fork; defined $pid or die \"fork: $!\\n\";"
    " if (!$pid) { POSIX::setpgid(0, 0); $SIG{$_} = \"DEFAULT\" for keys %SIG;"
    " POSIX::sigprocmask(POSIX::SIG_SETMASK(), POSIX::SigSet->new());"
    " $ENV{LD_PRELOAD} = $preload if $preload ne \"-\";"
    " POSIX::close($_) for grep { $_ ne \"-\" } split /,/, $closed; POSIX::close($_) for 3 .. 1023;"
    " exec {$file} @ARGV; POSIX::_exit(127); }"
    " POSIX::setpgid($pid, $pid); POSIX::close($_) for 0 .. 2;"
    " my $late = 0; $SIG{ALRM} = sub { $late = 1; kill \"KILL\", -$pid }; Time::HiRes::alarm($timeout);"
    " my $w; do { $w = waitpid($pid, 0) } until $w == $pid || ($w == -1 && !$!{EINTR});"
    " my $st = $?; Time::HiRes::alarm(0);"
    " my $end = Time::HiRes::time() + $linger;"
    " Time::HiRes::sleep(0.005) while kill(0, -$pid) && Time::HiRes::time() < $end; kill \"KILL\", -$pid;"
    " my $unread = \"\"; if ($in) { my ($b, $k); $unread = 0; $unread += $k while ($k = sysread($in, $b, 65536)) }"
    " open(my $out, \">\", \"$root/status\") or die \"$root/status: $!\\n\";"
    " print $out ($late ? \"timeout\\n\" : $st & 127 ? \"signal \" . ($st & 127) . \"\\n\" : \"exit \" . ($st >> 8) . \"\\n\"),"
    " \"pid $pid\\n\", ($unread eq \"\" ? \"\" : \"unread $unread\\n\");";

bool HasPlaceholder(const std::vector<std::string> &wrapper) {
    // The name may stand anywhere inside a word, as in --file={program}. One match is enough to
    // make CommandLine fill in the wrapper's words instead of appending the program's name.
    for (const auto &w : wrapper)
        for (const char *p : {"{program}", "{argv0}", "{preload}"})
            if (w.find(p) != std::string::npos) return true;
    return false;
}

// Stand-ins for the script's $bin and $root inside words.
constexpr const char *kBin = "\x01" "B\x01";
// The literals are written in two parts because a hexadecimal escape takes every hex digit that
// follows: in one piece, \x01B would be a single escape that swallows the B.
constexpr const char *kRoot = "\x01" "R\x01";

// A shell word for `text`, $work, $bin and $root where their stand-ins are.
std::string Words(std::string text) {
    std::string w;
    for (;;) {
        std::size_t at = std::string::npos;
        const char *which = nullptr;
        for (const char *m : {kWork, kBin, kRoot}) {
            const std::size_t found = text.find(m);
            if (found < at) at = found, which = m;
        }
        if (which == nullptr) return w + ShellQuote(text);
        w += (at > 0 ? ShellQuote(text.substr(0, at)) : "") + (which == kWork ? "\"$work\"" : which == kBin ? "\"$bin\"" : "\"$root\"");
        text.erase(0, at + 3);
    }
}

std::string Replace(std::string word, const std::string &from, const std::string &to) {
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again and the loop ends. `from` must not be empty.
    for (std::size_t at = 0; (at = word.find(from, at)) != std::string::npos; at += to.size()) word.replace(at, from.size(), to);
    return word;
}

// The command line: the case's environment through env, then the launcher
// with the program (or the wrapper) and its argv, as the runner builds them;
// `prepare` gets what must be made before it runs.
std::string CommandLine(const Case &c, const Options &options, std::string &prepare) {
    std::string unset, set;  // env takes its -u before the assignments
    // Holds a ready shell word, not a plain value; nullopt means that the program runs with PATH
    // unset.
    std::optional<std::string> path = "\"$PATH\"";
    for (const auto &[name, value] : c.env) {
        if (name == "PATH") path = value ? std::optional(Word(*value)) : std::nullopt;
        else if (value) set += " " + ShellQuote(name) + "=" + Word(*value);
        else unset += " -u " + ShellQuote(name);
    }
    const std::string program = std::string(kBin) + "/" + c.program;
    const std::string argv0 = c.argv0 ? c.argv0->For(kWork) : c.program;
    std::vector<std::string> argv;  // the file run, then argv
    std::string front;              // folders put first on PATH
    const bool placeholders = HasPlaceholder(options.wrapper);
    if (placeholders) {
        // The wrapper says itself where the program goes, so its words are only filled in.
        // {preload} becomes empty when the case has no faults.
        for (const auto &w : options.wrapper)
            argv.push_back(Replace(Replace(Replace(w, "{program}", program), "{argv0}", argv0), "{preload}",
                                   c.faults.empty() ? "" : options.faultLibrary));
        // The launcher wants the file to run and then a full argv, so the wrapper's first word
        // stands twice.
        argv.insert(argv.begin(), argv.front());
    } else if (!options.wrapper.empty() && c.wrap && c.faults.empty() && !argv0.empty() && argv0 != "." &&
               argv0 != ".." && argv0.size() <= 255 && argv0.find('/') == std::string::npos && argv0.find(kWork) == std::string::npos &&
               argv0[0] != '-') {
        // A wrapper without placeholders gets the program as a bare name, to be found on PATH. The
        // link gives the program the case's argv0 for that lookup, which is why the conditions
        // above accept only an argv0 that works as a single file name and does not look like an
        // option.
        prepare = "mkdir -p \"$root/prog\" && ln -s \"$bin\"/" + ShellQuote(c.program) + " \"$root/prog\"/" +
                  Words(argv0) + "\n";
        front = "\"$root/prog\"";
        argv = options.wrapper;
        argv.insert(argv.begin(), argv.front());
        argv.push_back(argv0);
    } else {
        // Without a wrapper the two are independent: the launcher executes the real file and
        // passes argv0 as it is, so it may be empty or contain slashes.
        argv = {program, argv0};
    }
    for (const auto &a : c.args) argv.push_back(a.For(kWork));
    if (!c.stubs.empty()) front += std::string(front.empty() ? "" : ":") + "\"$root/stubs\"";
    // The link folder comes first, then the stubs, then the case's own PATH, as in
    // "$root/prog":"$root/stubs":"$PATH". If the case unsets PATH, these folders alone make it up.
    if (!front.empty()) path = path ? front + ":" + *path : front;
    std::string env = "env" + (path ? "" : std::string(" -u PATH")) + unset + set;
    if (!c.faults.empty()) {
        std::string f;
        // Builds a list such as read=2,write=1. The ASAN_OPTIONS expansion below keeps what the
        // caller has set and adds the option that stops AddressSanitizer from objecting to a
        // library preloaded ahead of it.
        for (const auto &[fn, n] : c.faults) f += (f.empty() ? "" : ",") + fn + "=" + std::to_string(n);
        env += " CLICORPUS_FAULTS=" + f + " CLICORPUS_FAULTS_REPORT=\"$root/faults\"" +
               " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
    }
    if (path) env += " PATH=" + *path;
    char numbers[64];
    // Two launcher arguments in one string: a timeout of 10 scaled by 1.5 with a linger of 0.5
    // gives "15 0.5". Only the timeout is scaled.
    std::snprintf(numbers, sizeof numbers, "%g %g", c.timeout * options.timeoutScale, c.linger);
    // With placeholders the library reaches the program through the wrapper's {preload}; otherwise
    // the launcher sets LD_PRELOAD in the child, so perl itself runs without it.
    const bool preload = !c.faults.empty() && !placeholders;
    // The order must match the seven values the launcher splices off; the seventh, the file, is
    // the first word of `argv`. perl has a full path because env would look a bare name up on the
    // case's PATH.
    std::string line = env + " /usr/bin/perl -e " + ShellQuote(kLauncher) + " \"$root\" " + numbers + " " +
                       ClosedFds(c) + " " + (c.readAllInput ? "1" : "0") + " " +
                       (preload ? ShellQuote(options.faultLibrary) : "-");
    for (const auto &a : argv) line += " " + Words(a);
    return line;
}

}  // namespace

std::string Script(const Case &c, const Options &options, const std::string &runner) {
    const std::string test = Suite(c.program) + "." + c.name;
    const std::string head = "#!/bin/sh\n"
                             "# " + c.program + " / " + c.name + ", the case at " + c.source + ":" + std::to_string(c.line) +
                             ", run as clicorpus-cases runs it.\n";
    // Returns before Streams is called: the script only explains itself and exits with a code of
    // its own.
    if (c.stdoutTo == StdoutTo::Tty)
        return head + "#   it gives the program a terminal for standard output, which a script cannot\n"
                      "echo 'needs a terminal: run it with the runner (clicorpus check --gtest_filter=" + test + ")'\n"
                      "exit " + std::to_string(kNeedsTerminal) + "\n";
    // Both strings are filled by the two calls below, so those calls have to come before the text
    // is put together.
    std::string helpers, prepare;
    const std::string streams = Streams(c, helpers);
    const std::string command = CommandLine(c, options, prepare);
    // The program runs in a subshell, so its redirections leave the script's own output free for
    // the verdict. How it ended is read from $root/status, not from the pipeline's exit code. The
    // folder is removed only on a pass, and the runner's verdict becomes the script's exit code.
    return head +
           "#   sh THIS [PROGRAM-FOLDER]   prints PASS, or what differs; exits 0, 1 when it differs, 2 when it\n"
           "#   cannot run; what the program did stays in the folder it names\n"
           "bin=${1:-" + ShellQuote(options.binDir) + "}\n"
           "runner=${CLICORPUS_CASES:-" + ShellQuote(runner) + "}\n"
           "root=$(mktemp -d) || exit 2\n"
           "work=$root/work\n"
           "mkdir \"$work\" && cd \"$work\" || exit 2\n" +
           LayOut(c) + helpers + prepare + (c.stdinFrom == StdinFrom::Pipe ? "cat \"$root/stdin\" 2>/dev/null | " : "") + "(exec" +
           streams + "; exec " + command + ")\n"
           "wait\n"
           "\"$runner\" --bin \"$bin\" --cases " + ShellQuote(fs::absolute(c.file).string()) + " --judge " + test +
           " --captured \"$root\"\n"
           "verdict=$?\n"
           "if [ $verdict = 0 ]; then echo PASS; rm -rf \"$root\"; else echo \"kept: $root\"; fi\n"
           "exit $verdict\n";
}

std::string ShellQuote(const std::string &word) {
    // A word made up of these characters alone is left bare for readability. An empty word must
    // still be quoted, or it would vanish from the command line.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%") == std::string::npos)
        return word;
    std::string q = "'";
    // A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// How the user asks for a case's script from where they are: the
// `clicorpus` command beside an installed runner, or the one of the build
// folder the runner was built in, by the name that finds it (its bare name
// when its folder is on PATH); the runner's own --show where neither is.
static std::string ShowCommand(const std::string &file, const std::string &test) {
    // Worked out on the first call and kept, since it depends on the running process and not on
    // the case.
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
            // Walks the entries of PATH between colons. min() turns the npos after the last colon
            // into the end of the string, and `<=` lets the last entry be visited even when it is
            // empty.
            for (std::size_t at = 0; at <= rest.size();) {
                const std::size_t end = std::min(rest.find(':', at), rest.size());
                // Compares the folders themselves rather than their spelling, so a PATH entry that
                // is a symbolic link counts. The error code makes a missing folder a mismatch
                // instead of an exception.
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

namespace {

// The command a failure report prints: it runs as pasted into bash, in the
// case's folder, as the runner ran the program.
std::string Runnable(const Case &c, const Outcome &o, const fs::path &root) {
    std::vector<std::string> command = o.command;
    std::string file, preload = "-";
    // For exec -a A F X, the file becomes F and the command A X. F is erased first, because
    // erasing from the front would shift its index.
    if (command.size() >= 4 && command[0] == "exec" && command[1] == "-a") {  // exec -a ARGV0 FILE ARGS...
        file = command[3];
        command.erase(command.begin() + 3);
        command.erase(command.begin(), command.begin() + 2);
    }
    std::string unset, set;  // env takes its -u before the assignments
    for (const auto &e : o.environment) {
        // Entries are either "-u NAME" or NAME=value; the offsets 3 and 11 are the lengths of the
        // prefixes "-u " and "LD_PRELOAD=".
        if (e.rfind("-u ", 0) == 0) unset += " -u " + ShellQuote(e.substr(3));
        else if (e.rfind("LD_PRELOAD=", 0) == 0) preload = e.substr(11);  // for the program, not for perl
        else set += " " + ShellQuote(e);
    }
    const std::string closed = ClosedFds(c);
    std::string line = "cd " + ShellQuote(o.work) + " && ";
    if (c.stdinFrom == StdinFrom::Pipe) line += "cat " + ShellQuote((root / "stdin").string()) + " | ";
    line += "env" + unset + set;
    // perl is brought in only for what env cannot do here: an argv[0] that differs from the file,
    // descriptors closed at the start, or a preload meant for the program alone. Otherwise env
    // runs the command directly.
    if (!file.empty() || closed != "-" || preload != "-") {
        if (file.empty()) file = command.front();
        line += " /usr/bin/perl -e " +
                ShellQuote("use POSIX (); my ($closed, $preload, $file) = splice @ARGV, 0, 3;"
                           " $ENV{LD_PRELOAD} = $preload if $preload ne \"-\";"
                           " POSIX::close($_) for grep { $_ ne \"-\" } split /,/, $closed;"
                           " exec {$file} @ARGV; exit 127") +
                " " + closed + " " + ShellQuote(preload) + " " + ShellQuote(file);
    }
    for (const auto &w : command) line += " " + ShellQuote(w);
    switch (c.stdinFrom) {
        case StdinFrom::Null: line += " </dev/null"; break;
        case StdinFrom::File: line += " <" + ShellQuote((root / "stdin").string()); break;
        case StdinFrom::Closed: line += " <&-"; break;
        // Already fed by the `cat` at the front of the line.
        case StdinFrom::Pipe: break;
    }
    switch (c.stdoutTo) {
        case StdoutTo::Null: line += " >/dev/null"; break;
        case StdoutTo::Full: line += " >/dev/full"; break;
        case StdoutTo::Closed: line += " >&-"; break;
        // Other kinds of output go to the terminal of whoever pastes the command.
        default: break;
    }
    return line + (c.merge ? " 2>&1" : "");
}

constexpr std::size_t kCapturedLimit = std::size_t{1} << 30;  // bytes read of one captured file

// Returns nothing when the file cannot be opened, which callers tell apart from an empty file.
std::optional<std::string> Slurp(const fs::path &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string s;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        s.append(buffer, n);
        // Tested after each block, so memory use passes the limit by one buffer at most; the file
        // is closed before the exception leaves.
        if (s.size() > kCapturedLimit) {
            std::fclose(f);
            throw std::runtime_error(path.string() + " holds more than " + std::to_string(kCapturedLimit) + " bytes");
        }
    }
    std::fclose(f);
    return s;
}

void Store(const fs::path &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// True for the kinds of standard output that leave bytes in $root/stdout; the other three have
// nothing to read back.
bool OutCaptured(const Case &c) {
    return c.stdoutTo != StdoutTo::Null && c.stdoutTo != StdoutTo::Full && c.stdoutTo != StdoutTo::Closed;
}

}  // namespace

std::string HowItRan(const Case &c, const Outcome &o) {
    // The work folder lies directly under the root, as it does in the script, so its parent is
    // where the captured files are.
    const fs::path root = fs::path(o.work).parent_path();
    std::error_code ec;
    // Looks at the disk at the moment of the report, so the text is right whether or not the
    // folder outlived the run.
    const bool kept = fs::exists(o.work, ec);
    return "  how it ran, in " + o.work + (kept ? " (kept)" : " (removed: --keep keeps it)") + ", in bash:\n    " +
           Runnable(c, o, root) + "\n    files: " + FilesText(c) + "\n    standard input: " + StdinText(c) +
           (kept ? "\n  what it did: " + root.string() + "/stdout, stderr and status" : std::string()) +
           "\n  a script that reproduces it: " + ShowCommand(c.file, Suite(c.program) + "." + c.name) + "\n";
}

void KeepCaptured(const Case &c, const Outcome &o, const fs::path &root) {
    if (c.stdoutTo == StdoutTo::Pipe || c.stdoutTo == StdoutTo::Tty) Store(root / "stdout", o.out);
    if (!c.merge) Store(root / "stderr", o.err);
    // The expanded input is saved because the command Runnable prints for a piped case reads it
    // from this file.
    if (c.stdinFrom == StdinFrom::Pipe) Store(root / "stdin", c.stdinData.For(o.work));
    // The same words the launcher prints, for example "exit 1" and "pid 4242" on lines of their
    // own. A timeout wins over the signal that the kill left behind.
    std::string status = o.timedOut ? "timeout\n"
                         : o.exited ? "exit " + std::to_string(o.status) + "\n"
                                    : "signal " + std::to_string(o.signal) + "\n";
    status += "pid " + std::to_string(o.pid) + "\n";
    if (o.unread) status += "unread " + std::to_string(*o.unread) + "\n";
    Store(root / "status", status);
}

Outcome Captured(const Case &c, const fs::path &root) {
    Outcome o;
    // Made absolute so that it still holds when used from another folder.
    o.work = fs::absolute(root / "work").string();
    const std::optional<std::string> status = Slurp(root / "status");
    if (!status) throw std::runtime_error("no " + (root / "status").string() + ": the program did not run");
    std::istringstream lines(*status);
    bool ended = false;
    for (std::string word; lines >> word;) {
        long long n = -1;
        if (word == "timeout") {
            // The one word without a number after it, so it must skip the read below, which would
            // take the next line's word for a number and throw.
            o.timedOut = ended = true;
            continue;
        }
        // Starting from -1 and rejecting negatives turns both a missing number and a damaged one
        // into an error that names the word.
        if (!(lines >> n) || n < 0) throw std::runtime_error((root / "status").string() + ": unreadable at \"" + word + "\"");
        if (word == "exit") o.exited = ended = true, o.status = static_cast<int>(n & 255);
        else if (word == "signal") o.signal = static_cast<int>(n & 127), ended = true;
        else if (word == "pid") o.pid = static_cast<long>(n);
        else if (word == "unread") o.unread = static_cast<std::size_t>(n);
    }
    // A pid or an unread count alone is no verdict; one of timeout, exit or signal must have been
    // seen.
    if (!ended) throw std::runtime_error((root / "status").string() + " does not say how the program ended");
    // A missing file counts as empty output, whereas a missing status file above is an error.
    if (OutCaptured(c)) o.out = Slurp(root / "stdout").value_or("");
    if (!c.merge) o.err = Slurp(root / "stderr").value_or("");
    // Adds one entry for each expected path, in the same order: nothing for a missing path, an
    // empty string for a folder, the content for a file.
    for (const auto &[path, expected] : c.filesAfter) {
        std::error_code ec;
        const fs::path p = fs::path(o.work) / path;
        if (!fs::exists(p, ec)) o.filesAfter.emplace_back(std::nullopt);
        else if (fs::is_directory(p, ec)) o.filesAfter.emplace_back(std::string());
        else o.filesAfter.emplace_back(Slurp(p).value_or(""));
    }
    // Reads the report whose path CommandLine passes in CLICORPUS_FAULTS_REPORT. A text in
    // `skipped` means that the case cannot be judged.
    if (!c.faults.empty()) o.skipped = FaultsNotHeld(c, root / "faults");
    return o;
}

}  // namespace clicorpus
