// The runner's options: the table that makes its usage text and the table of
// docs/case-format.md, their parsing, and the checks of what a run is given
// before any case runs.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "catalogue.hpp"
#include "runner.hpp"

namespace clicorpus {

namespace {

// The runner's options, from which both its usage text and the table of
// docs/case-format.md are made.
struct OptionDoc {
    // Printed as it stands by PrintUsage; a bar in it, as in `--cases DIR|FILE`, is escaped for
    // Markdown by OptionTable.
    const char *flag;
    // Markdown text: PrintUsage drops the backticks for the terminal, OptionTable keeps them.
    const char *meaning;
};

// The order here is the order of both outputs. ParseArguments does not read this table, so an
// option added or renamed here has to be changed there as well.
const OptionDoc kOptions[] = {
    {"--bin DIR", "folder of the programs under test (default: the build's `bin/`, or an installation's "
     "`libexec/clicorpus/`); it must exist and hold programs"},
    {"--cases DIR|FILE",
     "the case files: a folder of them, or one file, whose programs alone the corpus-wide and catalogue checks "
     "then look at (default: `data/cases` of the source tree, or an installation's `share/clicorpus/cases`)"},
    {"--catalogue FILE", "the catalogue of programs (default: `data/catalogue.json` of the source tree, or an installation's "
     "`share/clicorpus/catalogue.json`)"},
    {"--programs present|LIST",
     "check only these programs: `present` for those in `--bin`, or a comma-separated list of names, families "
     "and globs (`line-echo-01,block-echo,arg-*`); the corpus-wide and catalogue checks then look only at them "
     "(default: every program the cases name, and all must be built)"},
    {"--wrap \"CMD ARGS\"",
     "put a command before every program run, e.g. `--wrap \"valgrind -q --error-exitcode=99\"`, or give the "
     "command line with placeholders, e.g. `--wrap \"qemu-aarch64 -L /usr/aarch64-linux-gnu -0 {argv0} {program}\"` "
     "(below); also taken from the environment variable `CLICORPUS_WRAP`. `CMD` is looked up through the runner's "
     "`PATH` once, so a case that changes `PATH` does not lose it; it must exist"},
    {"--faults LIB",
     "the fault library preloaded into programs for cases with `faults` (default: the build's, or an installation's `lib/clicorpus/`); built for the "
     "programs' machine; it must exist, and is named by its absolute path"},
    {"-j N, --jobs N", "run N cases at a time (default: the number of processors); the report stays in order"},
    {"--timeout-scale X", "multiply every case's timeout (and a property check's), for slow wrappers; above 0, up to 1000"},
    {"--keep",
     "keep each case's temporary folder, and print where it is; beside the working folder `work/` it holds what "
     "the program did: `stdout`, `stderr`, `status`, and `stdin` when it was fed through a pipe"},
    {"--show CASE",
     "print a shell script that runs the case (`line_echo_01.copies_file`) as the runner does, in a fresh folder, "
     "and has this runner judge what the program did (`--judge`); `sh script [PROGRAM-FOLDER]` says PASS or what "
     "differs and exits 0 or 1 (2: it could not run; 3: the case needs a terminal, which a script cannot give)"},
    {"--judge CASE --captured DIR",
     "judge what the case's program did as a `--show` script or `--keep` left it in DIR (`work/`, `stdout`, "
     "`stderr`, `status`): print what differs as a failed case does, exit 0 (it passes), 1 (it differs) or 2"},
    {"--floor",
     "run the selected cases' programs one after another from a plain loop, as they run for their cases, "
     "every case's folder laid out beforehand, without judging or reporting anything, and print how long the "
     "loop took (the floor of `toolkit/scripts/benchmark.sh` and `benchmark-measure.sh`)"},
    {"--export-cases",
     "print every case as JSON, tables and programs expanded, with its file and line, and stop (what the "
     "Python tools read, so that only the runner expands the case format)"},
    {"--keys", "print the table of case keys (below) and stop"},
    {"--options", "print this table of options and stop"},
    {"--labels", "print each program, its typical case and its CTest labels (from the catalogue) and stop"},
    {"--help", "print the options (then GoogleTest's) and stop"},
};

}  // namespace

// Builds a Markdown table with one row for each entry. Only the flag is escaped, so a meaning must
// hold no bar, which would open another column.
std::string OptionTable() {
    std::string t = "| option | meaning |\n|---|---|\n";
    for (const auto &o : kOptions) {
        std::string flag = o.flag;
        // The search goes on two characters past the match, since the bar now stands one place
        // further right. In `--cases DIR|FILE` the bar at 11 moves to 12 and the next search
        // starts at 13; from 12 it would find the same bar forever.
        for (std::size_t at = flag.find('|'); at != std::string::npos; at = flag.find('|', at + 2))
            flag.replace(at, 1, "\\|");
        t += "| `" + flag + "` | " + o.meaning + " |\n";
    }
    return t;
}

void PrintUsage(std::FILE *to, const char *self) {
    std::fprintf(to, "usage: %s [options] [GoogleTest flags]\n", self);
    for (const auto &o : kOptions) {
        std::string meaning = o.meaning;
        std::erase(meaning, '`');
        // A flag longer than 26 characters is not cut but pushes its meaning right: `--judge CASE
        // --captured DIR` has 27.
        std::fprintf(to, "  %-26s %s\n", o.flag, meaning.c_str());
    }
    std::fputs("  --wrap \"CMD ARGS\": the program is found through PATH under its argv[0]\n"
               "  --wrap \"CMD ... {program} ...\": placeholders {program} (its path), {argv0} and {preload}\n"
               "      (the fault library, for cases with faults; else empty) are replaced, the case's\n"
               "      arguments appended, and every case runs wrapped\n"
               "  A test is <program with _ for ->.<case>: --gtest_filter='line_echo_01.*'\n",
               to);
}

// A mistake in how the runner was started: one line, and exit status 2.
[[noreturn]] void Stop(const std::string &why) {
    // std::exit does not destroy the callers' local objects, so a Sandbox still open in a caller
    // would leave its folder behind. JudgeCaptured therefore calls this from its handler, once the
    // box has gone out of scope.
    std::fprintf(stderr, "clicorpus-cases: %s\n", why.c_str());
    std::exit(2);
}

namespace {

// The wrapper's command is looked up through the runner's PATH, once, so a
// case that narrows PATH cannot lose it.
std::string Resolve(const std::string &command) {
    // A command with a slash is taken as a path and comes back unchanged; whether it exists is
    // left to CheckWrapper.
    if (command.find('/') != std::string::npos) return command;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry, as between the colons of `/usr/local/bin::/bin`, stands for the current
        // folder.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / command;
        // X_OK also holds for a folder that may be searched, hence the second test. The result is
        // made absolute because an entry of PATH may be relative, while the programs run in
        // folders of their own.
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return fs::absolute(candidate).string();
    }
    // Not found: the bare name, still without a slash, is what CheckWrapper recognises as a failed
    // lookup.
    return command;
}

// Splits at white space alone and knows no quotes: `sh -c 'a b'` becomes the four words `sh`,
// `-c`, `'a` and `b'`. Blank text gives no words, which means no wrapper.
std::vector<std::string> SplitWords(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty()) words.front() = Resolve(words.front());
    return words;
}

// Where the runner finds what it needs by default: beside itself when it is
// installed (bin/, libexec/clicorpus/, lib/clicorpus/, share/clicorpus/ of
// one prefix), else in the build and source tree it was built from.
Settings Defaults() {
    Settings s;
    // hardware_concurrency may return 0 when the number is unknown; one job is then the least.
    s.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::error_code ec;
    // Two steps up from the executable: `/usr/local/bin/NAME` gives `/usr/local`.
    const fs::path prefix = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    // The error is tested first: after a failed read the prefix is empty, and the path would be
    // looked up in the current folder. This one test decides all four defaults, so an
    // installation's files are not mixed with those of a build tree.
    if (!ec && fs::exists(prefix / "share/clicorpus/cases", ec)) {
        s.options.binDir = (prefix / "libexec/clicorpus").string();
        s.options.faultLibrary = (prefix / "lib/clicorpus/libclicorpus-faults.so").string();
        s.cases = (prefix / "share/clicorpus/cases").string();
        s.catalogue = (prefix / "share/clicorpus/catalogue.json").string();
    } else {
        s.options.binDir = CLICORPUS_DEFAULT_BIN;
        s.options.faultLibrary = CLICORPUS_DEFAULT_FAULTS;
        s.cases = CLICORPUS_DEFAULT_CASES;
        s.catalogue = CLICORPUS_DEFAULT_CATALOGUE;
    }
    return s;
}

// The options that print something and stop.
void PrintLabels(const std::string &catalogue) {
    // Errors in the catalogue do not stop the listing: the programs that were returned are printed
    // first, then the errors on stderr, and the exit status is 1.
    std::vector<std::string> errors;
    for (const auto &p : LoadCatalogue(catalogue, errors)) {
        std::string line = p.name + " " + p.typical + " ";
        for (const auto &l : Labels(p)) line += l + ",";
        // Overwrites the last comma, so labels `a` and `b` end the line as `a,b`; without labels
        // it overwrites the space after the typical case.
        line.back() = '\n';
        std::fputs(line.c_str(), stdout);
    }
    for (const auto &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(errors.empty() ? 0 : 1);
}

// Ends the run in the middle of parsing, so arguments after `--keys` or `--options` are not looked
// at.
[[noreturn]] void Print(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    std::exit(0);
}

unsigned Count(const std::string &text, const std::string &option) {
    char *end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // `*end` catches trailing text such as `8x`. A number too large for long comes back from
    // strtol as its largest value and fails the upper bound, so the cast below cannot lose
    // anything.
    if (text.empty() || *end != '\0' || n < 1 || n > 1024) Stop(option + " takes a number of cases at a time, 1 to 1024");
    return static_cast<unsigned>(n);
}

double Scale(const std::string &text) {
    char *end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    // Written as `!(x > 0)` so that NaN, which strtod accepts as text, is refused too; infinity
    // fails the upper bound.
    if (text.empty() || *end != '\0' || !(x > 0) || x > 1000) Stop("--timeout-scale must be a number above 0, up to 1000");
    return x;
}

}  // namespace

// Expects GoogleTest to have taken its own flags out of argv already, since whatever is unknown
// here stops the run. Later settings win: defaults, then the environment, then the arguments from
// left to right. Whether the named files exist is checked afterwards by the Check functions.
Settings ParseArguments(int argc, char **argv) {
    Settings s = Defaults();
    // Only noted during the loop, because a `--catalogue` that follows `--labels` must still
    // count.
    bool labels = false;
    // Read before the arguments, so that `--wrap` replaces it; `--wrap=` with nothing after it
    // turns the wrapper off.
    if (const char *wrap = std::getenv("CLICORPUS_WRAP")) s.wrapText = wrap;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the text after the first `=`, else the next argument, whatever that looks like.
        // The second form moves `i` on, so it may be called just once for an option, and only
        // after the option has matched.
        auto value = [&]() -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) Stop(arg + " needs a value (see --help)");
            return argv[++i];
        };
        // Matches the whole flag or the flag followed by `=`, so `--binary` is not taken for
        // `--bin`.
        auto is = [&arg](const char *flag) { return arg == flag || arg.rfind(std::string(flag) + "=", 0) == 0; };
        // The order matters for `-j`: the exact form, which reads the next argument, comes before
        // the prefix test that reads `-j8` as 8.
        if (is("--bin")) s.options.binDir = value();
        else if (is("--cases")) s.cases = value();
        else if (is("--catalogue")) s.catalogue = value();
        else if (is("--programs")) s.programs = value();
        else if (arg == "--labels") labels = true;
        else if (is("--wrap")) s.wrapText = value();
        else if (is("--faults")) s.options.faultLibrary = value();
        else if (is("--jobs") || arg == "-j") s.options.jobs = Count(value(), arg);
        else if (arg.rfind("-j", 0) == 0) s.options.jobs = Count(arg.substr(2), "-j");
        else if (is("--timeout-scale")) s.options.timeoutScale = Scale(value());
        else if (arg == "--keep") s.options.keep = true;
        else if (is("--show")) s.show = value();
        else if (is("--judge")) s.judge = value();
        else if (is("--captured")) s.captured = value();
        else if (arg == "--floor") s.floor = true;
        else if (arg == "--export-cases") s.exportCases = true;
        else if (arg == "--keys") Print(KeyTable());
        else if (arg == "--options") Print(OptionTable());
        else Stop("unknown option " + arg + " (see --help)");
    }
    if (s.judge.empty() != s.captured.empty()) Stop("--judge CASE and --captured DIR go together");
    if (labels) PrintLabels(s.catalogue);
    // Done after the loop, so only the wrapper text that won is split and looked up.
    s.options.wrapper = SplitWords(s.wrapText);
    return s;
}

void CheckWrapper(const Settings &s) {
    if (s.options.wrapper.empty()) return;
    const std::string &cmd = s.options.wrapper.front();
    struct stat st {};
    if (cmd.find('/') == std::string::npos)
        Stop("the wrapper's command " + cmd + " is not found through PATH (--wrap \"" + s.wrapText + "\")");
    // The file type is tested as well because a folder can pass X_OK.
    if (::stat(cmd.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(cmd.c_str(), X_OK) != 0)
        Stop("the wrapper's command " + cmd + " is not an executable file (--wrap \"" + s.wrapText + "\")");
}

// The fault library must be a shared library that can be read; it is named
// by its absolute path, since every case runs in a folder of its own.
void CheckFaults(Settings &s) {
    std::string &lib = s.options.faultLibrary;
    // An empty name, as from `--faults=`, is accepted and stays empty.
    if (lib.empty()) return;
    std::error_code ec;
    const fs::path absolute = fs::absolute(lib, ec);
    struct stat st {};
    if (ec || ::stat(absolute.c_str(), &st) != 0) Stop("--faults " + lib + ": no such file");
    unsigned char magic[SELFMAG] = {};
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
    // Only the four leading bytes that mark an ELF file are compared, so a library for another
    // machine passes, as a run under an emulator needs. A file shorter than that fails on the
    // length read.
    const bool elf = fd >= 0 && S_ISREG(st.st_mode) && ::read(fd, magic, sizeof magic) == SELFMAG &&
                     std::memcmp(magic, ELFMAG, SELFMAG) == 0;
    if (fd >= 0) ::close(fd);
    if (!elf) Stop("--faults " + lib + ": not a shared library that can be read (no ELF file)");
    // Changes the setting in place, so later users of the options see the absolute path. The
    // normalising works on the text alone: `/a/b/../x.so` becomes `/a/x.so` without following
    // links.
    lib = absolute.lexically_normal().string();
}

// Used alone for `--export-cases`, which needs no programs, and by CheckFolders for other runs. A
// missing path is reported before folder errors, and those before an empty list, so the message
// names the nearest cause.
void CheckCaseFiles(const Settings &s, const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors) {
    std::error_code ec;
    if (!fs::exists(s.cases, ec)) Stop("--cases " + s.cases + ": no such file or folder");
    if (!folderErrors.empty()) Stop(folderErrors.front());
    if (files.empty()) Stop("--cases " + s.cases + " holds no case files (*.json)");
}

void CheckFolders(const Settings &s, const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors) {
    std::error_code ec;
    if (!fs::is_directory(s.options.binDir, ec)) Stop("--bin " + s.options.binDir + ": no such folder");
    if (BuiltPrograms(s.options.binDir).empty()) Stop("--bin " + s.options.binDir + " holds no programs");
    CheckCaseFiles(s, files, folderErrors);
}

// Called before GoogleTest parses anything. It looks at every argument, even one meant as another
// option's value, so `--bin --help` asks for help.
bool AsksForHelp(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace clicorpus
