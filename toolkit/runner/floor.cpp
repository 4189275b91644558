// The runs that stop before any test: --floor (the programs alone, for the
// benchmark), --show (a case's script) and --export-cases (every case, for
// the Python tools).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "check.hpp"
#include "reproduce.hpp"
#include "runner.hpp"

namespace clicorpus {

// --floor: the programs of the foreseen cases run one after another, each
// as for its case (its arguments, environment and input, its output
// drained, its end waited for), from a plain loop: every case's folder is
// laid out and its command line and environment built beforehand, and only
// the loop is timed. What the runner adds to a case is what a run takes
// beyond this.
[[noreturn]] void Floor(const Registered &r, const Options &options) {
    const std::vector<std::size_t> order = Foreseen(r);
    struct Planned {
        std::size_t index;
        std::unique_ptr<Sandbox> box;
        Ready ready;
    };
    std::vector<Planned> planned;
    planned.reserve(order.size());
    const auto laying = std::chrono::steady_clock::now();
    for (std::size_t i : order) {
        try {
            auto box = std::make_unique<Sandbox>(false);
            Ready ready = Prepare(r.cases[i], options, *box);
            if (!ready.skipped.empty()) continue;
            planned.push_back({i, std::move(box), std::move(ready)});
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s / %s: %s\n", r.cases[i].program.c_str(), r.cases[i].name.c_str(), e.what());
        }
    }
    const std::chrono::duration<double> laid = std::chrono::steady_clock::now() - laying;
    const auto start = std::chrono::steady_clock::now();
    for (const Planned &p : planned) {
        try {
            (void)Launch(r.cases[p.index], p.ready, options, *p.box);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s / %s: %s\n", r.cases[p.index].program.c_str(), r.cases[p.index].name.c_str(),
                         e.what());
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("floor: %zu programs run in %.3f s (their folders laid out beforehand in %.3f s)\n", planned.size(),
                took.count(), laid.count());
    planned.clear();  // the folders go before the exit
    std::exit(0);
}

namespace {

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

}  // namespace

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
