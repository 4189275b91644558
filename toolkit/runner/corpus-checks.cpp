// The tests of the corpus as a whole: the case files are valid, every
// program has cases and every case a program; the catalogue names every
// program, agrees with the cases, and each program's typical case passes and
// repeats.

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "check.hpp"
#include "runner.hpp"

namespace clicorpus {

namespace {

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

}  // namespace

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


namespace {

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

}  // namespace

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

}  // namespace clicorpus
