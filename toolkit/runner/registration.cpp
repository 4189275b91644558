// Every selected case, and every case that cannot be read, becomes a
// GoogleTest test; the cases GoogleTest will run are started ahead of it,
// `jobs` at a time, and each test reports its case's verdict.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "check.hpp"
#include "reproduce.hpp"
#include "runner.hpp"

namespace clicorpus {

namespace {

// A test whose body is a function.
class FunctionTest : public testing::Test {
  public:
    explicit FunctionTest(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

  private:
    std::function<void()> body_;
};

}  // namespace

void Register(const std::string &suite, const std::string &name, const char *file, int line,
              std::function<void()> body) {
    testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, file, line,
                          [body = std::move(body)]() -> testing::Test * { return new FunctionTest(body); });
}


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
    // What the run cost, for toolkit/clicorpus/measure.py (--gtest_output=json): wall
    // time, CPU time and peak resident memory of the program, from wait4.
    auto micro = [](const timeval &t) { return std::to_string(t.tv_sec * 1000000L + t.tv_usec); };
    testing::Test::RecordProperty("wall_us", std::to_string(std::lround(o.wall * 1e6)));
    testing::Test::RecordProperty("user_us", micro(o.usage.ru_utime));
    testing::Test::RecordProperty("sys_us", micro(o.usage.ru_stime));
    testing::Test::RecordProperty("maxrss_kb", std::to_string(o.usage.ru_maxrss));
    return std::move(v.outcome);
}



namespace {

void RunCase(const Registered &r, std::size_t i, const Options &options) {
    std::optional<Verdict> v;
    if (r.ahead) v = r.ahead->Take(r.place[i]);
    std::string skipped;
    Report(r.cases[i], v ? std::move(*v) : Run(r.cases[i], options), skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace

void RegisterCases(const Settings &s, const Scope &scope, const std::vector<fs::path> &files, Registered &r) {
    const Selection selected = Select(files);
    Loaded loaded = Load(selected.files, false, selected.only ? &*selected.only : nullptr);
    if (!loaded.unreadable.empty()) Stop("case file " + loaded.unreadable.front());
    // A case named outright (as CTest runs one) that no file holds was
    // renamed or lost: a run of nothing would pass.
    if (selected.only && !GTEST_FLAG_GET(list_tests)) {
        CaseNames found;
        for (const auto &c : loaded.cases) found.insert({c.program, c.name});
        for (const auto &b : loaded.broken) found.insert({b.program, b.name});
        for (const auto &[program, name] : *selected.only)
            if (!found.count({program, name}))
                Stop("no case " + TestSuiteName(program) + "." + name + " in " + s.cases +
                     " (Corpus.CaseFilesAreValid names a case that cannot be read)");
    }
    // A case that names no program (or no valid name) can fail under no name
    // of its own; a run that leaves out the check of the case files, which
    // names it, stops rather than pass without it.
    if (!loaded.unnamed.empty() && !GTEST_FLAG_GET(list_tests) && !Filtered("Corpus.CaseFilesAreValid"))
        Stop("case file " + loaded.unnamed.front() + " (Corpus.CaseFilesAreValid lists every problem)");
    std::erase_if(loaded.cases, [&scope](const Case &c) { return !scope(c.program); });
    std::erase_if(loaded.broken, [&scope](const Broken &b) { return !scope(b.program); });
    CheckBuilt(s, scope, loaded);
    CheckNamed(s, scope, loaded);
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

}  // namespace clicorpus
