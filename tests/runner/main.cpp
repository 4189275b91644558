// The reference-case runner: every case becomes one GoogleTest test, run
// against the programs of one build. Reading the cases is case.*, running one
// is execute.*, judging it is check.*; this file wires them to GoogleTest.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "case.hpp"
#include "catalogue.hpp"
#include "check.hpp"
#include "execute.hpp"

namespace clicorpus {
namespace {

namespace fs = std::filesystem;

constexpr const char *kUsage =
    "usage: %s [--bin DIR] [--cases DIR|FILE] [--catalogue FILE] [--wrap \"CMD ARGS\"] [--faults LIB]\n"
    "          [--timeout-scale X] [--keep] [GoogleTest flags]\n"
    "       --wrap \"CMD ARGS\": the program is found through PATH under its argv[0]\n"
    "       --wrap \"CMD ... {program} ...\": placeholders {program} (its path), {argv0} and\n"
    "              {preload} (the fault library, for cases with faults; else empty) are\n"
    "              replaced, the case's arguments appended, and every case runs wrapped\n"
    "       %s --keys     print the table of case keys\n"
    "       %s --labels   print each program, its typical case and its CTest labels\n";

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

// Runs the case and reports every miss as a failure. Returns what the
// program did, or nothing when it could not run or, with `skipped` set, when
// the case cannot be judged in this build.
std::optional<Outcome> RunAndJudge(const Case &c, const Options &options, std::string &skipped) {
    std::optional<Sandbox> box;
    Outcome o;
    try {
        box.emplace(options.keep);
        o = Execute(c, options, *box);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "(" << c.source << ", " << c.program << " / " << c.name << ") cannot run: " << e.what();
        return std::nullopt;
    }
    if (!o.skipped.empty()) {
        skipped = o.skipped;
        return std::nullopt;
    }
    if (!o.unwrapped.empty()) {
        testing::Test::RecordProperty("unwrapped", o.unwrapped);
        std::printf("note: ran without the wrapper: %s\n", o.unwrapped.c_str());
    }
    for (const auto &miss : Judge(c, o, *box, options.timeoutScale)) ADD_FAILURE() << miss;
    // What the run cost, for tests/tools/measure (--gtest_output=json): wall
    // time, CPU time and peak resident memory of the program, from wait4.
    auto micro = [](const timeval &t) { return std::to_string(t.tv_sec * 1000000L + t.tv_usec); };
    testing::Test::RecordProperty("wall_us", std::to_string(std::lround(o.wall * 1e6)));
    testing::Test::RecordProperty("user_us", micro(o.usage.ru_utime));
    testing::Test::RecordProperty("sys_us", micro(o.usage.ru_stime));
    testing::Test::RecordProperty("maxrss_kb", std::to_string(o.usage.ru_maxrss));
    return o;
}

void RunCase(const Case &c, const Options &options) {
    std::string skipped;
    RunAndJudge(c, options, skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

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

// The corpus-wide tests read every case file when they run, so that a run
// of single cases reads only the file that holds them.
void RegisterCorpusTests(const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors,
                         const std::string &binDir) {
    Register("Corpus", "CaseFilesAreValid", __FILE__, __LINE__, [files, folderErrors] {
        std::vector<std::string> errors = folderErrors;
        LoadCases(files, true, errors);
        for (const auto &e : errors) ADD_FAILURE() << e;
    });
    Register("Corpus", "EveryProgramHasCasesAndEveryCaseAProgram", __FILE__, __LINE__, [files, binDir] {
        std::vector<std::string> errors;
        std::set<std::string> named;
        for (const auto &c : LoadCases(files, false, errors)) named.insert(c.program);
        const auto built = BuiltPrograms(binDir);
        EXPECT_FALSE(built.empty()) << "no programs in " << binDir;
        for (const auto &p : built) EXPECT_TRUE(named.count(p)) << p << " is built but has no case";
        for (const auto &p : named) EXPECT_TRUE(built.count(p)) << "cases name " << p << ", not built in " << binDir;
    });
}

// The catalogue's tests: it names every built program and nothing else, its
// traits agree with the cases, and each program's typical case passes and,
// unless the program's output varies, gives the same output when run twice.
void RegisterCatalogueTests(const fs::path &catalogue, const std::vector<fs::path> &files, const Options &options) {
    Register("Catalogue", "NamesEveryProgram", __FILE__, __LINE__, [catalogue, bin = options.binDir] {
        std::vector<std::string> errors;
        std::set<std::string> entries;
        for (const auto &p : LoadCatalogue(catalogue, errors)) entries.insert(p.name);
        for (const auto &e : errors) ADD_FAILURE() << e;
        const auto built = BuiltPrograms(bin);
        for (const auto &p : built) EXPECT_TRUE(entries.count(p)) << p << " is built but has no catalogue entry";
        for (const auto &p : entries) EXPECT_TRUE(built.count(p)) << "the catalogue names " << p << ", not built in " << bin;
    });
    Register("Catalogue", "AgreesWithTheCases", __FILE__, __LINE__, [catalogue, files] {
        std::vector<std::string> errors;
        const auto programs = LoadCatalogue(catalogue, errors);
        for (const auto &c : Contradictions(programs, LoadCases(files, false, errors))) ADD_FAILURE() << c;
        for (const auto &e : errors) ADD_FAILURE() << e;
    });
    Register("Catalogue", "TypicalCasesPassAndRepeat", __FILE__, __LINE__, [catalogue, files, &options] {
        std::vector<std::string> errors;
        const auto programs = LoadCatalogue(catalogue, errors);
        const auto cases = LoadCases(files, false, errors);
        for (const auto &p : programs) {
            const auto c = std::find_if(cases.begin(), cases.end(),
                                        [&p](const Case &k) { return k.program == p.name && k.name == p.typical; });
            if (c == cases.end()) continue;  // AgreesWithTheCases names it
            std::string skipped;
            const auto first = RunAndJudge(*c, options, skipped), second = RunAndJudge(*c, options, skipped);
            if (!p.varies.empty() || !first || !second) continue;
            EXPECT_TRUE(first->out == second->out && first->err == second->err && first->status == second->status &&
                        first->signal == second->signal)
                << p.name << " is said to give the same output on every run, but its typical case " << p.typical
                << " gave two different outputs:\n  \"" << Escape(first->out) << "\"\n  \"" << Escape(second->out)
                << "\"";
        }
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

// The wrapper's command is looked up through the runner's PATH, once, so a
// case that narrows PATH cannot lose it.
std::string Resolve(const std::string &command) {
    if (command.find('/') != std::string::npos) return command;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / command;
        if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).string();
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

[[noreturn]] void Usage(const char *self, const std::string &why) {
    std::fprintf(stderr, "%s: %s\n", self, why.c_str());
    std::fprintf(stderr, kUsage, self, self, self);
    std::exit(2);
}

struct Settings {
    Options options;
    std::string cases;
    std::string catalogue;
};

// Where the runner finds what it needs by default: beside itself when it is
// installed (bin/, libexec/clicorpus/, lib/clicorpus/, share/clicorpus/ of
// one prefix), else in the build and source tree it was built from.
Settings Defaults() {
    Settings s;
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

Settings ParseArguments(int argc, char **argv) {
    Settings s = Defaults();
    bool labels = false;
    if (const char *wrap = std::getenv("CLICORPUS_WRAP")) s.options.wrapper = SplitWords(wrap);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) Usage(argv[0], arg + " needs a value");
            return argv[++i];
        };
        auto is = [&arg](const char *flag) { return arg == flag || arg.rfind(std::string(flag) + "=", 0) == 0; };
        if (is("--bin")) s.options.binDir = value();
        else if (is("--cases")) s.cases = value();
        else if (is("--catalogue")) s.catalogue = value();
        else if (arg == "--labels") labels = true;
        else if (is("--wrap")) s.options.wrapper = SplitWords(value());
        else if (is("--faults")) s.options.faultLibrary = value();
        else if (is("--timeout-scale")) s.options.timeoutScale = std::atof(value().c_str());
        else if (arg == "--keep") s.options.keep = true;
        else if (arg == "--keys") {
            std::fputs(KeyTable().c_str(), stdout);
            std::exit(0);
        } else Usage(argv[0], "unknown option " + arg);
    }
    if (!(s.options.timeoutScale > 0)) Usage(argv[0], "--timeout-scale must be positive");
    if (labels) {
        std::vector<std::string> errors;
        for (const auto &p : LoadCatalogue(s.catalogue, errors)) {
            std::string line = p.name + " " + p.typical + " ";
            for (const auto &l : Labels(p)) line += l + ",";
            line.back() = '\n';
            std::fputs(line.c_str(), stdout);
        }
        for (const auto &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::exit(errors.empty() ? 0 : 1);
    }
    return s;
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
    testing::InitGoogleTest(&argc, argv);
    const Settings settings = ParseArguments(argc, argv);

    std::vector<std::string> folderErrors;
    const std::vector<fs::path> files = CaseFiles(settings.cases, folderErrors);
    RegisterCorpusTests(files, folderErrors, settings.options.binDir);
    RegisterCatalogueTests(settings.catalogue, files, settings.options);
    std::vector<std::string> errors;  // reported by Corpus.CaseFilesAreValid
    const Selection selected = Select(files);
    for (const Case &c : LoadCases(selected.files, false, errors, selected.only ? &*selected.only : nullptr))
        Register(TestSuiteName(c.program), c.name, c.source.c_str(), 0,
                 [c, &options = settings.options] { RunCase(c, options); });
    return RUN_ALL_TESTS();
}
