// The runs that stop before any test: --floor (the programs alone, for the
// benchmark), --show (a case's script) and --export-cases (every case, for
// the Python tools).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "reproduce.hpp"
#include "runner.hpp"

namespace clicorpus {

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

// --show CASE: the script that reproduces it.
[[noreturn]] void Show(const Settings &s, const std::vector<fs::path> &files) {
    const std::string test = ProgramFilter(s.show);
    const auto dot = test.find('.');
    if (dot == std::string::npos) Stop("--show takes a test's name, e.g. line_echo_01.copies_file");
    std::string program = test.substr(0, dot);
    std::replace(program.begin(), program.end(), '_', '-');
    const CaseNames only = {{program, test.substr(dot + 1)}};
    const fs::path file = FileOf(program, files);
    const Loaded loaded = Load(file.empty() ? files : std::vector<fs::path>{file}, false, &only);
    if (!loaded.broken.empty()) Stop("--show " + s.show + ": the case cannot be read: " + loaded.broken.front().reason);
    if (loaded.cases.empty()) Stop("--show " + s.show + ": no such case in " + s.cases);
    std::fputs(Script(loaded.cases.front(), s.options).c_str(), stdout);
    std::exit(0);
}

// --export-cases: every case as JSON, once every case file reads.
[[noreturn]] void ExportCases(const std::vector<fs::path> &files) {
    const Loaded loaded = Load(files, true);
    if (!loaded.errors.empty())
        Stop("the cases cannot be exported: " + loaded.errors.front() +
             (loaded.errors.size() > 1 ? " (and " + std::to_string(loaded.errors.size() - 1) + " more)" : ""));
    std::fputs(ExpandedCases(files).c_str(), stdout);
    std::exit(0);
}

}  // namespace clicorpus
