// The runner's parts and what they share. main.cpp wires them: parse the
// options (options.cpp), choose the programs and cases (selection.cpp),
// register the cases and the corpus-wide checks as tests (registration.cpp,
// corpus-checks.cpp), or do one of the runs that stop before any test
// (floor.cpp); reading, running and judging a case are case.*, execute.*
// and check.*.
#pragma once

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ahead.hpp"
#include "case.hpp"
#include "execute.hpp"

namespace clicorpus {

namespace fs = std::filesystem;

// ---- options and help (options.cpp)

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
    bool exportCases = false;  // --export-cases: print the cases as JSON
};

// A mistake in how the runner was started: one line, and exit status 2.
[[noreturn]] void Stop(const std::string &why);
void PrintUsage(std::FILE *to, const char *self);
std::string OptionTable();
bool AsksForHelp(int argc, char **argv);
Settings ParseArguments(int argc, char **argv);
// What the run is given, checked before any case runs.
void CheckWrapper(const Settings &s);
// The fault library: a readable ELF file, made absolute.
void CheckFaults(Settings &s);
void CheckFolders(const Settings &s, const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors);
// The case files alone (what --export-cases needs: no programs).
void CheckCaseFiles(const Settings &s, const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors);

// ---- which programs and cases a run checks (selection.cpp)

std::set<std::string> BuiltPrograms(const std::string &binDir);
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

Scope MakeScope(const Settings &s, const std::vector<fs::path> &files);
// A test's suite: its program with `_` for `-`.
std::string TestSuiteName(const std::string &program);
// What the tests selected by GoogleTest's filter need read: a pattern that
// names its test suite (program) outright needs only that program's file,
// any other needs them all; when every pattern names one case outright (as
// CTest runs them), only those cases are read.
struct Selection {
    std::vector<fs::path> files;
    std::optional<CaseNames> only;
};
Selection Select(const std::vector<fs::path> &files);
std::string ProgramFilter(const std::string &filter);
void RewriteFilter(int argc, char **argv, std::vector<std::string> &storage);
// Whether GoogleTest's filter runs the test.
bool Filtered(const std::string &test);
void CheckBuilt(const Settings &s, const Scope &scope, const Loaded &selected);
// Every case of a selected file names a built program.
void CheckNamed(const Settings &s, const Scope &scope, const Loaded &selected);

// ---- the tests (registration.cpp)

void Register(const std::string &suite, const std::string &name, const char *file, int line,
              std::function<void()> body);
// What running a case gave: made in any thread, reported in the main one.
struct Verdict {
    std::optional<Outcome> outcome;  // nothing when the case could not run
    std::string error;               // why it could not run
    std::vector<std::string> misses;
    std::string kept;  // the case's folder, with --keep
};
Verdict Run(const Case &c, const Options &options);
std::optional<Outcome> Report(const Case &c, Verdict v, std::string &skipped);
// The cases registered as tests, and those run ahead of their tests.
struct Registered {
    std::vector<Case> cases;
    std::unique_ptr<Ahead<Verdict>> ahead;
    std::vector<std::size_t> place;  // case -> its place in ahead's order (or past its end)
};
void RegisterCases(const Settings &s, const Scope &scope, const std::vector<fs::path> &files, Registered &r);
std::vector<std::size_t> Foreseen(const Registered &r);
void RunAhead(Registered &r, const Options &options);

// ---- the corpus-wide and catalogue checks (corpus-checks.cpp)

void RegisterCorpusTests(const std::vector<fs::path> &files, const std::vector<std::string> &folderErrors,
                         const Settings &s, const Scope &scope);
void RegisterCatalogueTests(const Settings &s, const std::vector<fs::path> &files, const Scope &scope);

// ---- the runs that stop before any test (floor.cpp)

[[noreturn]] void Floor(const Registered &r, const Options &options);
[[noreturn]] void Show(const Settings &s, const std::vector<fs::path> &files);
[[noreturn]] void JudgeCaptured(const Settings &s, const std::vector<fs::path> &files);
[[noreturn]] void ExportCases(const std::vector<fs::path> &files);

}  // namespace clicorpus
