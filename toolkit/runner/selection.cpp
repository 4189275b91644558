// Which programs and cases a run checks: the programs in --bin, --programs
// and --cases FILE; the case files GoogleTest's filter needs read; the
// programs it selects, which must be built.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "runner.hpp"

namespace clicorpus {

// The executable regular files in `binDir` (through symbolic links too),
// listed once a folder: every run asks, and a run of one case should cost
// about what its program does.
std::set<std::string> BuiltPrograms(const std::string &binDir) {
    static std::map<std::string, std::set<std::string>> listed;
    const auto known = listed.find(binDir);
    if (known != listed.end()) return known->second;
    std::set<std::string> programs;
    if (DIR *dir = ::opendir(binDir.c_str())) {
        const int fd = ::dirfd(dir);
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
                programs.insert(entry->d_name);
        }
        ::closedir(dir);
    }
    return listed.emplace(binDir, std::move(programs)).first->second;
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

std::string TestSuiteName(const std::string &program) {
    std::string s = program;
    std::replace(s.begin(), s.end(), '-', '_');  // '-' is special in --gtest_filter
    return s;
}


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

// A case whose program is not built runs in no run. In a file whose cases
// the run selects, that is a misnamed program, a case dropped without a
// word: the run stops, unless it checks the programs present alone or runs
// the corpus check that names every such case.
void CheckNamed(const Settings &s, const Scope &scope, const Loaded &selected) {
    if (scope.present || GTEST_FLAG_GET(list_tests) || Filtered("Corpus.EveryProgramHasCasesAndEveryCaseAProgram")) return;
    std::set<std::string> files;
    for (const auto &c : selected.cases)
        if (Filtered(TestSuiteName(c.program) + "." + c.name)) files.insert(c.file);
    for (const auto &c : selected.cases)
        if (files.count(c.file) && !scope.built.count(c.program))
            Stop("case file " + c.source + ":" + std::to_string(c.line) + ": " + c.name + " names " + c.program +
                 ", not built in " + s.options.binDir + ", so no run has it (--programs present checks those built)");
}

}  // namespace clicorpus
