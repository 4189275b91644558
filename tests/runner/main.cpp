// The reference-case runner: every case becomes one GoogleTest test, run
// against the programs of one build. Reading the cases is case.*, running one
// is execute.*, judging it is check.*; this file wires them to GoogleTest.

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "case.hpp"
#include "catalogue.hpp"
#include "check.hpp"
#include "ahead.hpp"
#include "execute.hpp"
#include "reproduce.hpp"

namespace clicorpus {
namespace {

namespace fs = std::filesystem;

// The runner's options, from which both its usage text and the table of
// tests/README.md are made.
struct OptionDoc {
    const char *flag;
    const char *meaning;
};

const OptionDoc kOptions[] = {
    {"--bin DIR", "folder of the programs under test (default: this build's `bin/`); it must exist and hold programs"},
    {"--cases DIR|FILE",
     "the case files: a folder of them, or one file, whose programs alone the corpus-wide and catalogue checks "
     "then look at (default: `tests/cases` of this tree)"},
    {"--catalogue FILE", "the catalogue of programs (default: `tests/catalogue.json` of this tree)"},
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
     "the fault library preloaded into programs for cases with `faults` (default: this build's); built for the "
     "programs' machine"},
    {"-j N, --jobs N", "run N cases at a time (default: the number of processors); the report stays in order"},
    {"--timeout-scale X", "multiply every case's timeout (and a property check's), for slow wrappers"},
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
     "run the selected cases' programs one after another, as they run for their cases, without judging or "
     "reporting anything, and print how long that took (the floor of `tests/tools/benchmark.sh`)"},
    {"--keys", "print the table of case keys (below) and stop"},
    {"--options", "print this table of options and stop"},
    {"--labels", "print each program, its typical case and its CTest labels (from the catalogue) and stop"},
    {"--help", "print the options (then GoogleTest's) and stop"},
};

std::string OptionTable() {
    std::string t = "| option | meaning |\n|---|---|\n";
    for (const auto &o : kOptions) {
        std::string flag = o.flag;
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
        std::fprintf(to, "  %-26s %s\n", o.flag, meaning.c_str());
    }
    std::fputs("  --wrap \"CMD ARGS\": the program is found through PATH under its argv[0]\n"
               "  --wrap \"CMD ... {program} ...\": placeholders {program} (its path), {argv0} and {preload}\n"
               "      (the fault library, for cases with faults; else empty) are replaced, the case's\n"
               "      arguments appended, and every case runs wrapped\n"
               "  A test is <program with _ for ->.<case>: --gtest_filter='line_echo_01.*'\n",
               to);
}

// A test whose body is a function.
class FunctionTest : public testing::Test {
  public:
    explicit FunctionTest(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

  private:
    std::function<void()> body_;
};

void Register(const std::string &suite, const std::string &name, const char *file, int line,
              std::function<void()> body) {
    testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, file, line,
                          [body = std::move(body)]() -> testing::Test * { return new FunctionTest(body); });
}

// A mistake in how the runner was started: one line, and exit status 2.
[[noreturn]] void Stop(const std::string &why) {
    std::fprintf(stderr, "clicorpus-cases: %s\n", why.c_str());
    std::exit(2);
}

struct Settings {
    Options options;
    std::string cases;
    std::string catalogue;
    std::string programs;  // --programs, as given
    std::string wrapText;  // --wrap or CLICORPUS_WRAP, as given
    std::string show;      // --show: the case to print a script for
    std::string judge;     // --judge: the case to judge what was captured for
    std::string captured;  // --captured: the folder it was captured in
    bool floor = false;    // --floor: run the programs alone
};

// ---- which programs a run checks

std::set<std::string> BuiltPrograms(const std::string &binDir) {
    std::set<std::string> programs;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(binDir, ec)) {
        struct stat st {};
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0 && (st.st_mode & S_IXUSR))
            programs.insert(entry.path().filename().string());
    }
    return programs;
}

// The programs a run checks: every one by default; those of the families a
// single case file (--cases FILE) holds; those --programs names.
struct Scope {
    std::set<std::string> built;                     // the programs in --bin
    std::optional<std::set<std::string>> families;   // of --cases FILE
    bool present = false;                            // --programs present
    std::vector<std::string> patterns;               // --programs LIST: names, families, globs
    bool all() const { return !families && !present && patterns.empty(); }
    bool operator()(const std::string &program) const {
        if (families && !families->count(Family(program))) return false;
        if (present && !built.count(program)) return false;
        return patterns.empty() || std::any_of(patterns.begin(), patterns.end(), [&program](const std::string &p) {
                   return ::fnmatch(p.c_str(), program.c_str(), 0) == 0 || p == Family(program);
               });
    }
};

// ---- the tests

// What running a case gave: made in any thread, reported in the main one.
struct Verdict {
    std::optional<Outcome> outcome;  // nothing when the case could not run
    std::string error;               // why it could not run
    std::vector<std::string> misses;
    std::string kept;  // the case's folder, with --keep
};

// Runs the case and judges what it did; calls nothing of GoogleTest.
Verdict Run(const Case &c, const Options &options) {
    Verdict v;
    try {
        Sandbox box(options.keep);
        if (options.keep) v.kept = box.at("").string();
        Outcome o = Execute(c, options, box);
        if (options.keep) KeepCaptured(c, o, box.at(""));
        if (o.skipped.empty()) v.misses = Judge(c, o, box, options.timeoutScale);
        v.outcome = std::move(o);
    } catch (const std::exception &e) {
        v.error = e.what();
    }
    return v;
}

// Reports every miss as a failure at the case's line. Returns what the
// program did, or nothing when it could not run or, with `skipped` set, when
// the case cannot be judged in this build.
std::optional<Outcome> Report(const Case &c, Verdict v, std::string &skipped) {
    if (!v.kept.empty()) std::printf("kept: %s\n", v.kept.c_str());
    if (!v.outcome) {
        ADD_FAILURE_AT(c.file.c_str(), c.line) << "(" << c.source << ", " << c.program << " / " << c.name
                                               << ") cannot run: " << v.error;
        return std::nullopt;
    }
    const Outcome &o = *v.outcome;
    if (!o.skipped.empty()) {
        skipped = o.skipped;
        return std::nullopt;
    }
    if (!o.unwrapped.empty()) {
        testing::Test::RecordProperty("unwrapped", o.unwrapped);
        std::printf("note: ran without the wrapper: %s\n", o.unwrapped.c_str());
    }
    for (std::size_t i = 0; i < v.misses.size(); ++i)
        ADD_FAILURE_AT(c.file.c_str(), c.line) << v.misses[i] << (i + 1 == v.misses.size() ? "\n" + HowItRan(c, o) : "");
    // What the run cost, for tests/tools/measure (--gtest_output=json): wall
    // time, CPU time and peak resident memory of the program, from wait4.
    auto micro = [](const timeval &t) { return std::to_string(t.tv_sec * 1000000L + t.tv_usec); };
    testing::Test::RecordProperty("wall_us", std::to_string(std::lround(o.wall * 1e6)));
    testing::Test::RecordProperty("user_us", micro(o.usage.ru_utime));
    testing::Test::RecordProperty("sys_us", micro(o.usage.ru_stime));
    testing::Test::RecordProperty("maxrss_kb", std::to_string(o.usage.ru_maxrss));
    return std::move(v.outcome);
}

// The cases registered as tests, and those run ahead of their tests.
struct Registered {
    std::vector<Case> cases;
    std::unique_ptr<Ahead<Verdict>> ahead;
    std::vector<std::size_t> place;  // case -> its place in ahead's order (or past its end)
};

void RunCase(const Registered &r, std::size_t i, const Options &options) {
    std::optional<Verdict> v;
    if (r.ahead) v = r.ahead->Take(r.place[i]);
    std::string skipped;
    Report(r.cases[i], v ? std::move(*v) : Run(r.cases[i], options), skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Each case file holds one family's cases; in a folder of them, the file of
// family F is F.json, where a run of single cases looks for them.
std::vector<std::string> FamilyErrors(const std::vector<Case> &cases, bool folder) {
    std::map<std::string, std::set<std::string>> families;  // file -> families of its cases
    for (const auto &c : cases) families[c.source].insert(Family(c.program));
    std::vector<std::string> errors;
    for (const auto &[file, f] : families) {
        std::string list;
        for (const auto &name : f) list += (list.empty() ? "" : ", ") + name;
        if (f.size() > 1) errors.push_back(file + ": holds the cases of several families (" + list + "): one a file");
        else if (folder && fs::path(file).stem() != *f.begin())
            errors.push_back(file + ": holds the cases of " + list + ", so its name is " + list + ".json");
    }
    return errors;
}

// The corpus-wide tests read every case file when they run, so that a run
// of single cases reads only the file that holds them.
void RegisterCorpusTests(const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors,
                         const Settings &s, const Scope &scope) {
    const bool folder = fs::is_directory(s.cases);
    Register("Corpus", "CaseFilesAreValid", __FILE__, __LINE__, [files, folderErrors, folder] {
        Loaded loaded = Load(files, true);
        for (const auto &e : folderErrors) ADD_FAILURE() << e;
        for (const auto &e : loaded.errors) ADD_FAILURE() << e;
        for (const auto &e : FamilyErrors(loaded.cases, folder)) ADD_FAILURE() << e;
    });
    Register("Corpus", "EveryProgramHasCasesAndEveryCaseAProgram", __FILE__, __LINE__,
             [files, &scope, bin = s.options.binDir] {
                 std::set<std::string> named;
                 for (const auto &c : Load(files, false).cases)
                     if (scope(c.program)) named.insert(c.program);
                 for (const auto &p : scope.built) {
                     EXPECT_TRUE(!scope(p) || named.count(p)) << p << " is built but has no case";
                 }
                 for (const auto &p : named)
                     EXPECT_TRUE(scope.built.count(p)) << "cases name " << p << ", not built in " << bin;
             });
}

// The catalogue's tests: it names every built program and nothing else, its
// traits agree with the cases, and each program's typical case passes and,
// unless the program's output varies, gives the same output when run twice.
// Each looks at the programs in scope alone.
std::vector<Program> CatalogueInScope(const fs::path &catalogue, const Scope &scope, std::vector<std::string> &errors) {
    std::vector<Program> programs = LoadCatalogue(catalogue, errors);
    std::erase_if(programs, [&scope](const Program &p) { return !scope(p.name); });
    return programs;
}

// The typical case of `p` passes twice and, unless its output varies,
// gives the same output both times.
void CheckTypicalCase(const Program &p, const Case &c, std::pair<Verdict, Verdict> runs) {
    std::string skipped;
    const auto first = Report(c, std::move(runs.first), skipped), second = Report(c, std::move(runs.second), skipped);
    if (!p.varies.empty() || !first || !second) return;
    EXPECT_TRUE(first->out == second->out && first->err == second->err && first->status == second->status &&
                first->signal == second->signal)
        << p.name << " is said to give the same output on every run, but its typical case " << p.typical
        << " gave two different outputs:\n  \"" << Escape(first->out) << "\"\n  \"" << Escape(second->out) << "\"";
}

void CheckTypicalCases(const std::vector<Program> &programs, const std::vector<Case> &cases, const Options &options) {
    std::vector<std::pair<const Program *, const Case *>> typical;
    for (const auto &p : programs) {
        const auto c = std::find_if(cases.begin(), cases.end(),
                                    [&p](const Case &k) { return k.program == p.name && k.name == p.typical; });
        if (c != cases.end()) typical.emplace_back(&p, &*c);  // else AgreesWithTheCases names it
    }
    Ahead<std::pair<Verdict, Verdict>> ahead(
        typical.size(),
        [&typical, &options](std::size_t k) {
            return std::pair(Run(*typical[k].second, options), Run(*typical[k].second, options));
        },
        options.jobs, std::size_t{4} * options.jobs);
    for (std::size_t k = 0; k < typical.size(); ++k) CheckTypicalCase(*typical[k].first, *typical[k].second, *ahead.Take(k));
}

void RegisterCatalogueTests(const Settings &s, const std::vector<fs::path> &files, const Scope &scope) {
    const fs::path catalogue = s.catalogue;
    Register("Catalogue", "NamesEveryProgram", __FILE__, __LINE__, [catalogue, &scope, bin = s.options.binDir] {
        std::vector<std::string> errors;
        std::set<std::string> entries;
        for (const auto &p : CatalogueInScope(catalogue, scope, errors)) entries.insert(p.name);
        for (const auto &e : errors) ADD_FAILURE() << e;
        for (const auto &p : scope.built) {
            EXPECT_TRUE(!scope(p) || entries.count(p)) << p << " is built but has no catalogue entry";
        }
        for (const auto &p : entries)
            EXPECT_TRUE(scope.built.count(p)) << "the catalogue names " << p << ", not built in " << bin;
    });
    Register("Catalogue", "AgreesWithTheCases", __FILE__, __LINE__, [catalogue, files, &scope] {
        std::vector<std::string> errors;
        const auto programs = CatalogueInScope(catalogue, scope, errors);
        for (const auto &c : Contradictions(programs, LoadCases(files, false, errors))) ADD_FAILURE() << c;
        for (const auto &e : errors) ADD_FAILURE() << e;
    });
    Register("Catalogue", "TypicalCasesPassAndRepeat", __FILE__, __LINE__, [catalogue, files, &scope, &s] {
        std::vector<std::string> errors;
        const auto programs = CatalogueInScope(catalogue, scope, errors);
        CheckTypicalCases(programs, LoadCases(files, false, errors), s.options);
    });
}

std::string TestSuiteName(const std::string &program) {
    std::string s = program;
    std::replace(s.begin(), s.end(), '-', '_');  // '-' is special in --gtest_filter
    return s;
}

// What the tests selected by GoogleTest's filter need read: a pattern that
// names its test suite (program) outright needs only that program's file,
// any other needs them all; when every pattern names one case outright (as
// CTest runs them), only those cases are read.
struct Selection {
    std::vector<fs::path> files;
    std::optional<CaseNames> only;
};

Selection Select(const std::vector<fs::path> &files) {
    if (GTEST_FLAG_GET(list_tests)) return {files, std::nullopt};
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::string positive = filter.substr(0, filter.find('-'));  // what follows '-' only takes tests away
    std::set<fs::path> wanted;
    CaseNames only;
    bool exact = positive.size() == filter.size();
    std::istringstream patterns(positive.empty() ? "*" : positive);
    for (std::string pattern; std::getline(patterns, pattern, ':');) {
        const auto dot = pattern.find('.');
        const std::string suite = pattern.substr(0, dot);
        if (suite == "Corpus" || suite == "Catalogue") continue;
        std::string program = suite;
        std::replace(program.begin(), program.end(), '_', '-');
        const fs::path file = FileOf(program, files);
        if (suite.find_first_of("*?") != std::string::npos || dot == std::string::npos || file.empty())
            return {files, std::nullopt};
        wanted.insert(file);
        const std::string name = pattern.substr(dot + 1);
        exact = exact && name.find_first_of("*?") == std::string::npos;
        only.insert({program, name});
    }
    return {{wanted.begin(), wanted.end()}, exact ? std::optional<CaseNames>(only) : std::nullopt};
}

// A test's suite is its program's name with `_` for `-`, as GoogleTest
// reads `-` in a filter as the start of the patterns to leave out. A `-`
// inside a suite pattern, between letters, digits or wildcards, is taken for
// the program's own: --gtest_filter='line-echo-01.*' runs line_echo_01.*,
// and 'line_echo_*-line_echo_01.*' still leaves line_echo_01 out.
std::string ProgramFilter(const std::string &filter) {
    std::string out = filter;
    bool inSuite = true;
    auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == ':') inSuite = true;
        else if (c == '.') inSuite = false;
        else if (c == '-' && inSuite && i > 0 && word(out[i - 1]) && i + 1 < out.size() &&
                 (word(out[i + 1]) || out[i + 1] == '*' || out[i + 1] == '?'))
            out[i] = '_';
        else if (c == '-') inSuite = true;  // the patterns to leave out begin
    }
    return out;
}

void RewriteFilter(int argc, char **argv, std::vector<std::string> &storage) {
    storage.reserve(static_cast<std::size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], flag = "--gtest_filter=";
        if (arg.rfind(flag, 0) != 0) continue;
        const std::string filter = ProgramFilter(arg.substr(flag.size()));
        if (filter == arg.substr(flag.size())) continue;
        std::fprintf(stderr, "note: the filter %s reads as %s (a test's suite is its program with _ for -)\n",
                     arg.substr(flag.size()).c_str(), filter.c_str());
        storage.push_back(flag + filter);
        argv[i] = storage.back().data();
    }
    if (const char *env = std::getenv("GTEST_FILTER")) ::setenv("GTEST_FILTER", ProgramFilter(env).c_str(), 1);
}

// The wrapper's command is looked up through the runner's PATH, once, so a
// case that narrows PATH cannot lose it.
std::string Resolve(const std::string &command) {
    if (command.find('/') != std::string::npos) return command;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / command;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return fs::absolute(candidate).string();
    }
    return command;
}

std::vector<std::string> SplitWords(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty()) words.front() = Resolve(words.front());
    return words;
}

// ---- parse

// Where the runner finds what it needs by default: beside itself when it is
// installed (bin/, libexec/clicorpus/, lib/clicorpus/, share/clicorpus/ of
// one prefix), else in the build and source tree it was built from.
Settings Defaults() {
    Settings s;
    s.options.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::error_code ec;
    const fs::path prefix = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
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
    std::vector<std::string> errors;
    for (const auto &p : LoadCatalogue(catalogue, errors)) {
        std::string line = p.name + " " + p.typical + " ";
        for (const auto &l : Labels(p)) line += l + ",";
        line.back() = '\n';
        std::fputs(line.c_str(), stdout);
    }
    for (const auto &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(errors.empty() ? 0 : 1);
}

[[noreturn]] void Print(const std::string &text) {
    std::fputs(text.c_str(), stdout);
    std::exit(0);
}

unsigned Count(const std::string &text, const std::string &option) {
    char *end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > 1024) Stop(option + " takes a number of cases at a time, 1 to 1024");
    return static_cast<unsigned>(n);
}

Settings ParseArguments(int argc, char **argv) {
    Settings s = Defaults();
    bool labels = false;
    if (const char *wrap = std::getenv("CLICORPUS_WRAP")) s.wrapText = wrap;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) Stop(arg + " needs a value (see --help)");
            return argv[++i];
        };
        auto is = [&arg](const char *flag) { return arg == flag || arg.rfind(std::string(flag) + "=", 0) == 0; };
        if (is("--bin")) s.options.binDir = value();
        else if (is("--cases")) s.cases = value();
        else if (is("--catalogue")) s.catalogue = value();
        else if (is("--programs")) s.programs = value();
        else if (arg == "--labels") labels = true;
        else if (is("--wrap")) s.wrapText = value();
        else if (is("--faults")) s.options.faultLibrary = value();
        else if (is("--jobs") || arg == "-j") s.options.jobs = Count(value(), arg);
        else if (arg.rfind("-j", 0) == 0) s.options.jobs = Count(arg.substr(2), "-j");
        else if (is("--timeout-scale")) s.options.timeoutScale = std::atof(value().c_str());
        else if (arg == "--keep") s.options.keep = true;
        else if (is("--show")) s.show = value();
        else if (is("--judge")) s.judge = value();
        else if (is("--captured")) s.captured = value();
        else if (arg == "--floor") s.floor = true;
        else if (arg == "--keys") Print(KeyTable());
        else if (arg == "--options") Print(OptionTable());
        else Stop("unknown option " + arg + " (see --help)");
    }
    if (!(s.options.timeoutScale > 0)) Stop("--timeout-scale must be a positive number");
    if (s.judge.empty() != s.captured.empty()) Stop("--judge CASE and --captured DIR go together");
    if (labels) PrintLabels(s.catalogue);
    s.options.wrapper = SplitWords(s.wrapText);
    return s;
}

// ---- check what the run is given, before any case runs

void CheckWrapper(const Settings &s) {
    if (s.options.wrapper.empty()) return;
    const std::string &cmd = s.options.wrapper.front();
    struct stat st {};
    if (cmd.find('/') == std::string::npos)
        Stop("the wrapper's command " + cmd + " is not found through PATH (--wrap \"" + s.wrapText + "\")");
    if (::stat(cmd.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(cmd.c_str(), X_OK) != 0)
        Stop("the wrapper's command " + cmd + " is not an executable file (--wrap \"" + s.wrapText + "\")");
}

// The scope of the run, from --programs and --cases FILE.
Scope MakeScope(const Settings &s, const std::vector<fs::path> &files) {
    Scope scope;
    scope.built = BuiltPrograms(s.options.binDir);
    if (fs::is_regular_file(s.cases)) {
        Loaded loaded = Load(files, false);
        scope.families.emplace();
        for (const auto &c : loaded.cases) scope.families->insert(Family(c.program));
        for (const auto &b : loaded.broken) scope.families->insert(Family(b.program));
    }
    std::istringstream list(s.programs);
    for (std::string p; std::getline(list, p, ',');) {
        if (p == "present") scope.present = true;
        else if (!p.empty()) scope.patterns.push_back(p);
        if (p.empty() || p == "present") continue;
        if (std::none_of(scope.built.begin(), scope.built.end(), [&p](const std::string &b) {
                return ::fnmatch(p.c_str(), b.c_str(), 0) == 0 || p == Family(b);
            }))
            Stop("--programs: " + p + " names no program in " + s.options.binDir);
    }
    if (!s.programs.empty() && !scope.present && scope.patterns.empty()) Stop("--programs names no program");
    return scope;
}

void CheckFolders(const Settings &s, const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors) {
    std::error_code ec;
    if (!fs::is_directory(s.options.binDir, ec)) Stop("--bin " + s.options.binDir + ": no such folder");
    if (BuiltPrograms(s.options.binDir).empty()) Stop("--bin " + s.options.binDir + " holds no programs");
    if (!fs::exists(s.cases, ec)) Stop("--cases " + s.cases + ": no such file or folder");
    if (!folderErrors.empty()) Stop(folderErrors.front());
    if (files.empty()) Stop("--cases " + s.cases + " holds no case files (*.json)");
}

// Whether GoogleTest's filter runs the test.
bool Filtered(const std::string &test) {
    const std::string filter = GTEST_FLAG_GET(filter);
    const auto dash = filter.find('-');
    auto matches = [&test](const std::string &patterns) {
        std::istringstream in(patterns);
        for (std::string p; std::getline(in, p, ':');)
            if (::fnmatch(p.c_str(), test.c_str(), FNM_NOESCAPE) == 0) return true;
        return false;
    };
    return matches(dash == 0 ? "*" : filter.substr(0, dash)) &&
           (dash == std::string::npos || !matches(filter.substr(dash + 1)));
}

// Every program whose cases the run selected must be built, unless the run
// asks for those present alone.
void CheckBuilt(const Settings &s, const Scope &scope, const Loaded &selected) {
    if (scope.present || GTEST_FLAG_GET(list_tests)) return;
    std::set<std::string> missing, named;
    for (const auto &c : selected.cases)
        if (Filtered(TestSuiteName(c.program) + "." + c.name)) named.insert(c.program);
    for (const auto &p : named)
        if (!scope.built.count(p)) missing.insert(p);
    if (missing.empty()) return;
    std::string list;
    for (const auto &p : missing) {
        if (list.size() > 60) {
            list += ", ...";
            break;
        }
        list += (list.empty() ? "" : ", ") + p;
    }
    Stop("--bin " + s.options.binDir + " lacks " + std::to_string(missing.size()) + " of the " +
         std::to_string(named.size()) + " programs selected (" + list +
         "); --programs present checks those it holds");
}

// ---- register: every selected case, and every broken one, becomes a test

void RegisterCases(const Settings &s, const Scope &scope, const std::vector<fs::path> &files, Registered &r) {
    const Selection selected = Select(files);
    Loaded loaded = Load(selected.files, false, selected.only ? &*selected.only : nullptr);
    if (!loaded.unreadable.empty()) Stop("case file " + loaded.unreadable.front());
    std::erase_if(loaded.cases, [&scope](const Case &c) { return !scope(c.program); });
    std::erase_if(loaded.broken, [&scope](const Broken &b) { return !scope(b.program); });
    CheckBuilt(s, scope, loaded);
    r.cases = std::move(loaded.cases);
    for (std::size_t i = 0; i < r.cases.size(); ++i)
        Register(TestSuiteName(r.cases[i].program), r.cases[i].name, r.cases[i].file.c_str(), r.cases[i].line,
                 [&r, i, &options = s.options] { RunCase(r, i, options); });
    for (const Broken &b : loaded.broken)
        Register(TestSuiteName(b.program), b.name, b.file.c_str(), b.line, [b] {
            ADD_FAILURE_AT(b.file.c_str(), b.line) << "(" << b.source << ", " << b.program << " / " << b.name
                                                   << ") cannot be read: " << b.reason;
        });
}

// The cases in the order GoogleTest will run them: its order of suites and
// tests, its filter and its shards. A case it runs that is not foreseen
// here (a shuffled or repeated run) runs when its test does.
std::vector<std::size_t> Foreseen(const Registered &r) {
    if (GTEST_FLAG_GET(shuffle) || GTEST_FLAG_GET(list_tests)) return {};
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < r.cases.size(); ++i) index[TestSuiteName(r.cases[i].program) + "." + r.cases[i].name] = i;
    const char *total = std::getenv("GTEST_TOTAL_SHARDS"), *shard = std::getenv("GTEST_SHARD_INDEX");
    const long shards = total != nullptr && shard != nullptr ? std::atol(total) : 1, mine = shards > 1 ? std::atol(shard) : 0;
    std::vector<std::size_t> order;
    long runnable = 0;
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            if (!Filtered(name)) continue;
            const auto it = index.find(name);
            if (runnable++ % shards == mine && it != index.end()) order.push_back(it->second);
        }
    }
    return order;
}

// --floor: the programs of the foreseen cases run one after another, each
// as for its case (its files, arguments, input, its output drained), and
// nothing else: what the runner itself adds is what a run takes beyond this.
[[noreturn]] void Floor(const Registered &r, const Options &options) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::size_t> order = Foreseen(r);
    for (std::size_t i : order) {
        try {
            Sandbox box(false);
            (void)Execute(r.cases[i], options, box);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s / %s: %s\n", r.cases[i].program.c_str(), r.cases[i].name.c_str(), e.what());
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("floor: %zu programs run in %.2f s\n", order.size(), took.count());
    std::exit(0);
}

// Starts running the foreseen cases `jobs` at a time.
void RunAhead(Registered &r, const Options &options) {
    const std::vector<std::size_t> order = Foreseen(r);
    if (options.jobs < 2 || order.size() < 2) return;
    r.place.assign(r.cases.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) r.place[order[k]] = k;
    r.ahead = std::make_unique<Ahead<Verdict>>(
        order.size(), [&r, order, &options](std::size_t k) { return Run(r.cases[order[k]], options); }, options.jobs,
        std::size_t{4} * options.jobs);
}

// The one case a test's name (`option` NAME) stands for.
Case OneCase(const std::string &option, const std::string &name, const Settings &s, const std::vector<fs::path> &files) {
    const std::string test = ProgramFilter(name);
    const auto dot = test.find('.');
    if (dot == std::string::npos) Stop(option + " takes a test's name, e.g. line_echo_01.copies_file");
    std::string program = test.substr(0, dot);
    std::replace(program.begin(), program.end(), '_', '-');
    const CaseNames only = {{program, test.substr(dot + 1)}};
    const fs::path file = FileOf(program, files);
    const Loaded loaded = Load(file.empty() ? files : std::vector<fs::path>{file}, false, &only);
    if (!loaded.broken.empty()) Stop(option + " " + name + ": the case cannot be read: " + loaded.broken.front().reason);
    if (loaded.cases.empty()) Stop(option + " " + name + ": no such case in " + s.cases);
    return loaded.cases.front();
}

// --show CASE: the script that reproduces it, judged by this runner.
[[noreturn]] void Show(const Settings &s, const std::vector<fs::path> &files) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) Stop("cannot find the runner's own path: " + ec.message());
    Settings absolute = s;
    absolute.options.binDir = fs::absolute(s.options.binDir).string();
    std::fputs(Script(OneCase("--show", s.show, s, files), absolute.options, self.string()).c_str(), stdout);
    std::exit(0);
}

// --judge CASE --captured DIR: what a script or --keep captured, judged as
// a run of the case is. Prints each miss; exits 0, 1 or 2.
[[noreturn]] void JudgeCaptured(const Settings &s, const std::vector<fs::path> &files) {
    const Case c = OneCase("--judge", s.judge, s, files);
    std::vector<std::string> misses;
    try {
        const Outcome o = Captured(c, s.captured);
        if (!o.skipped.empty()) {
            std::printf("SKIPPED: %s\n", o.skipped.c_str());
            std::exit(0);
        }
        Sandbox box(false);
        misses = Judge(c, o, box, s.options.timeoutScale);
    } catch (const std::exception &e) {
        Stop("--captured " + s.captured + ": " + e.what());
    }
    for (const auto &m : misses) std::printf("FAIL: %s\n", m.c_str());
    std::exit(misses.empty() ? 0 : 1);
}

bool AsksForHelp(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

}  // namespace
}  // namespace clicorpus

int main(int argc, char **argv) {
    using namespace clicorpus;
    // Descriptors 0 to 2 stay taken, so that no pipe the runner makes lands
    // on one of them (see Spawn).
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    ::signal(SIGPIPE, SIG_IGN);
    if (AsksForHelp(argc, argv)) {
        PrintUsage(stdout, argv[0]);
        std::printf("\nGoogleTest's flags:\n");
        std::fflush(stdout);
        testing::InitGoogleTest(&argc, argv);  // prints its own
        return 0;
    }
    std::vector<std::string> filters;
    RewriteFilter(argc, argv, filters);
    testing::InitGoogleTest(&argc, argv);
    static const Settings settings = ParseArguments(argc, argv);

    std::vector<std::string> folderErrors;
    const std::vector<fs::path> files = CaseFiles(settings.cases, folderErrors);
    CheckFolders(settings, files, folderErrors);
    CheckWrapper(settings);
    if (!settings.show.empty()) Show(settings, files);
    if (!settings.judge.empty()) JudgeCaptured(settings, files);
    static const Scope scope = MakeScope(settings, files);
    RegisterCorpusTests(files, folderErrors, settings, scope);
    RegisterCatalogueTests(settings, files, scope);
    static Registered registered;
    RegisterCases(settings, scope, files, registered);
    if (settings.floor) Floor(registered, settings.options);
    RunAhead(registered, settings.options);
    const int status = RUN_ALL_TESTS();
    registered.ahead.reset();
    return status;
}
