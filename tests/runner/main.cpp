// The reference-case runner: every case in the case folder becomes one
// GoogleTest test, run against the programs of one build.
//
//   clicorpus-cases [--bin DIR] [--cases DIR] [--wrap "CMD ARGS"] [--faults LIB] [--timeout-scale X] [--keep]
//                   [GoogleTest flags]

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "case.hpp"
#include "execute.hpp"

namespace clicorpus {
namespace {

namespace fs = std::filesystem;

// Bytes as a C-like literal: printable ASCII as is, the rest escaped.
std::string Escape(const std::string &bytes) {
    std::string s;
    char hex[8];
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '\n': s += "\\n"; break;
            case '\t': s += "\\t"; break;
            case '\r': s += "\\r"; break;
            case '\\': s += "\\\\"; break;
            case '"': s += "\\\""; break;
            default:
                if (b >= 0x20 && b < 0x7f) s += static_cast<char>(b);
                else {
                    std::snprintf(hex, sizeof hex, "\\x%02x", b);
                    s += hex;
                }
        }
    }
    return s;
}

// Shows both texts around their first difference, with a marker under it.
std::string Difference(const std::string &expected, const std::string &actual) {
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    const std::size_t from = at > 60 ? at - 60 : 0;
    auto window = [from](const std::string &s) {
        std::string w = s.substr(std::min(from, s.size()), 160);
        return (from > 0 ? "..." : "") + Escape(w) + (from + 160 < s.size() ? "..." : "");
    };
    const std::string lead = (from > 0 ? "..." : "") + Escape(expected.substr(from, at - from));
    std::ostringstream m;
    m << "  first difference at byte " << at << " (expected " << expected.size() << " bytes, got " << actual.size()
      << ")\n"
      << "  expected: \"" << window(expected) << "\"\n"
      << "  actual:   \"" << window(actual) << "\"\n"
      << "             " << std::string(lead.size(), ' ') << "^\n";
    return m.str();
}

// Runs `script` with /bin/sh, `text` on its standard input and PID set to the
// program's process id. Returns what the script printed, or nothing on success.
std::string ShellCheck(const std::string &script, const std::string &text, long pid) {
    char in[] = "/tmp/clicorpus-check-XXXXXX";
    char out[] = "/tmp/clicorpus-check-XXXXXX";
    const int inFd = ::mkstemp(in), outFd = ::mkstemp(out);
    if (inFd < 0 || outFd < 0) return "  cannot make a temporary file for the check\n";
    bool wrote = ::write(inFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::lseek(inFd, 0, SEEK_SET);
    int status = -1;
    const pid_t child = wrote ? ::fork() : -1;
    if (child == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        ::setenv("PID", std::to_string(pid).c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (child > 0) ::waitpid(child, &status, 0);
    std::string said;
    char buffer[4096];
    ::lseek(outFd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(outFd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(inFd);
    ::close(outFd);
    ::unlink(in);
    ::unlink(out);
    if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "  rejected by the check: " + script + "\n  which said: \"" + Escape(said) + "\"\n  actual: \"" +
           Escape(text) + "\"\n";
}

// Empty when `actual` meets the expectation, else a description of the miss.
std::string Check(const Expectation &e, const std::string &actual, const Outcome &o) {
    switch (e.kind) {
        case Expectation::Kind::Any: return "";
        case Expectation::Kind::Regex: {
            std::regex re(e.pattern, std::regex::ECMAScript);
            if (std::regex_match(actual, re)) return "";
            return "  does not match /" + e.pattern + "/\n  actual: \"" + Escape(actual) + "\"\n";
        }
        case Expectation::Kind::Shell: return ShellCheck(e.pattern, actual, o.pid);
        case Expectation::Kind::Exact: {
            const std::string expected = Decode(e.data, o.work, std::to_string(o.pid));
            return expected == actual ? "" : Difference(expected, actual);
        }
    }
    return "";
}

std::string Describe(const Outcome &o) {
    if (o.timedOut) return "timed out (killed)";
    if (o.exited) return "exit status " + std::to_string(o.status);
    return "signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + ")";
}

class CaseTest : public testing::Test {
  public:
    CaseTest(const Case &c, const Options &options) : case_(c), options_(options) {}

    void TestBody() override {
        const Outcome o = Execute(case_, options_);
        ASSERT_TRUE(o.setupError.empty()) << o.setupError;
        if (!o.unwrapped.empty()) {
            RecordProperty("unwrapped", o.unwrapped);
            std::printf("note: ran without the wrapper: %s\n", o.unwrapped.c_str());
        }
        const std::string where = "(" + case_.source + ", " + case_.program + " / " + case_.name + ")";
        ASSERT_FALSE(o.timedOut) << where << " no end within " << case_.timeout * options_.timeoutScale
                                 << " s; output so far:\n  stdout: \"" << Escape(o.out) << "\"\n  stderr: \""
                                 << Escape(o.err) << "\"";
        if (case_.signal) {
            EXPECT_TRUE(!o.exited && o.signal == *case_.signal)
                << where << " expected signal " << *case_.signal << ", got " << Describe(o);
        } else {
            EXPECT_TRUE(o.exited && o.status == *case_.status)
                << where << " expected exit status " << *case_.status << ", got " << Describe(o);
        }
        if (case_.checkJoined) {
            const std::string miss = Check(case_.joined, o.out, o);
            EXPECT_TRUE(miss.empty()) << where << " standard output and error, joined:\n" << miss;
        }
        if (case_.checkOut) {
            const std::string miss = Check(case_.out, o.out, o);
            EXPECT_TRUE(miss.empty()) << where << " standard output:\n" << miss;
        }
        if (case_.checkErr) {
            const std::string miss = Check(case_.err, o.err, o);
            EXPECT_TRUE(miss.empty()) << where << " standard error:\n" << miss;
        }
        for (std::size_t i = 0; i < case_.filesAfter.size(); ++i) {
            const auto &[path, expected] = case_.filesAfter[i];
            const auto &actual = o.filesAfter[i].second;
            if (!expected) {
                EXPECT_FALSE(actual.has_value()) << where << " file " << path << " should not exist";
            } else if (!actual) {
                ADD_FAILURE() << where << " file " << path << " was not left behind";
            } else {
                const std::string miss = Check(*expected, *actual, o);
                EXPECT_TRUE(miss.empty()) << where << " file " << path << ":\n" << miss;
            }
        }
    }

  private:
    Case case_;
    Options options_;
};

std::string TestSuiteName(const std::string &program) {
    std::string s = program;
    std::replace(s.begin(), s.end(), '-', '_');  // '-' is special in --gtest_filter
    return s;
}

std::vector<std::string> SplitWords(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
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

[[noreturn]] void Usage(const char *self, const std::string &why) {
    std::fprintf(stderr,
                 "%s: %s\nusage: %s [--bin DIR] [--cases DIR] [--wrap \"CMD ARGS\"] [--timeout-scale X] [--keep] "
                 "[GoogleTest flags]\n",
                 self, why.c_str(), self);
    std::exit(2);
}

}  // namespace
}  // namespace clicorpus

int main(int argc, char **argv) {
    using namespace clicorpus;
    testing::InitGoogleTest(&argc, argv);
    ::signal(SIGPIPE, SIG_IGN);

    Options options;
    options.binDir = CLICORPUS_DEFAULT_BIN;
    options.faultLibrary = CLICORPUS_DEFAULT_FAULTS;
    std::string casesDir = CLICORPUS_DEFAULT_CASES;
    if (const char *wrap = std::getenv("CLICORPUS_WRAP")) options.wrapper = SplitWords(wrap);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) return arg.substr(eq + 1);
            if (i + 1 >= argc) Usage(argv[0], arg + " needs a value");
            return argv[++i];
        };
        auto is = [&arg](const char *flag) { return arg == flag || arg.rfind(std::string(flag) + "=", 0) == 0; };
        if (is("--bin")) options.binDir = value();
        else if (is("--cases")) casesDir = value();
        else if (is("--wrap")) options.wrapper = SplitWords(value());
        else if (is("--faults")) options.faultLibrary = value();
        else if (is("--timeout-scale")) options.timeoutScale = std::atof(value().c_str());
        else if (arg == "--keep") options.keep = true;
        else Usage(argv[0], "unknown option " + arg);
    }
    if (!(options.timeoutScale > 0)) Usage(argv[0], "--timeout-scale must be positive");

    std::vector<std::string> errors;
    const std::vector<Case> cases = LoadCases(casesDir, errors);

    testing::RegisterTest("Corpus", "CaseFilesAreValid", nullptr, nullptr, __FILE__, __LINE__,
                          [errors]() -> testing::Test * {
                              struct T : testing::Test {
                                  std::vector<std::string> errors;
                                  void TestBody() override {
                                      for (const auto &e : errors) ADD_FAILURE() << e;
                                  }
                              };
                              auto *t = new T;
                              t->errors = errors;
                              return t;
                          });

    std::set<std::string> named;
    for (const auto &c : cases) named.insert(c.program);
    testing::RegisterTest("Corpus", "EveryProgramHasCasesAndEveryCaseAProgram", nullptr, nullptr, __FILE__,
                          __LINE__, [named, bin = options.binDir]() -> testing::Test * {
                              struct T : testing::Test {
                                  std::set<std::string> named;
                                  std::string bin;
                                  void TestBody() override {
                                      const auto built = BuiltPrograms(bin);
                                      EXPECT_FALSE(built.empty()) << "no programs in " << bin;
                                      for (const auto &p : built)
                                          EXPECT_TRUE(named.count(p)) << p << " is built but has no case";
                                      for (const auto &p : named)
                                          EXPECT_TRUE(built.count(p)) << "cases name " << p << ", not built in " << bin;
                                  }
                              };
                              auto *t = new T;
                              t->named = named;
                              t->bin = bin;
                              return t;
                          });

    for (const auto &c : cases) {
        testing::RegisterTest(TestSuiteName(c.program).c_str(), c.name.c_str(), nullptr, nullptr, c.source.c_str(), 0,
                              [c, options]() -> testing::Test * { return new CaseTest(c, options); });
    }
    return RUN_ALL_TESTS();
}
