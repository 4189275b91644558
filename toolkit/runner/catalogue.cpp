/*
 * Turns a JSON list of programs into Program records, holds their stated traits against the test
 * cases, and derives test labels from them. LoadCatalogue passes each entry to ReadProgram, whose
 * exceptions become error messages, so one bad entry does not stop the rest. Contradictions takes
 * the loaded programs and cases, groups the cases by program name and returns a sentence for each
 * conflict it finds. Labels needs a single record and no cases. No state is shared between calls;
 * what was found travels in return values and the caller's error list.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

namespace clicorpus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// get throws when an element is not a string, which rejects the whole entry the list belongs to.
std::vector<std::string> Strings(const json &j) {
    std::vector<std::string> out;
    for (const auto &s : j) out.push_back(s.get<std::string>());
    return out;
}

// Every word of `list` is one of `known`.
void Words(const char *key, const std::vector<std::string> &list, const std::set<std::string> &known) {
    // The lists are closed because traits are later looked up by exact spelling. A misspelt word
    // such as "argv-0" would otherwise load and then silently switch off the checks tied to
    // "argv0".
    for (const auto &v : list)
        if (!known.count(v)) throw std::runtime_error(std::string("\"") + key + "\" holds \"" + v + "\"");
}

bool Has(const std::vector<std::string> &list, const std::string &word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Every key is mandatory: at throws on a missing key and get on a wrong type, so an entry yields a
// full record or none. LoadCatalogue catches the exception and adds the entry's name to the
// message.
Program ReadProgram(const json &j) {
    Program p;
    p.name = j.at("name").get<std::string>();
    p.family = j.at("family").get<std::string>();
    p.folder = j.at("folder").get<std::string>();
    p.source = j.at("source").get<std::string>();
    const json &reads = j.at("reads");
    p.readsArgs = reads.at("args").get<bool>();
    p.readsFile = reads.at("file").get<bool>();
    p.readsStdin = reads.at("stdin").get<bool>();
    p.readsStdout = reads.at("stdout").get<bool>();
    p.readsEnv = Strings(reads.at("env"));
    p.writes = Strings(j.at("writes"));
    p.startsShell = j.at("starts").at("shell").get<bool>();
    p.startsPrograms = Strings(j.at("starts").at("programs"));
    p.ends = j.at("ends").get<bool>();
    p.varies = Strings(j.at("varies"));
    p.prompts = j.at("prompts").get<bool>();
    // The key must be present even for a program without a topic; null is how an entry says so,
    // and leaves the optional empty.
    if (!j.at("topic").is_null()) p.topic = j.at("topic").get<std::string>();
    p.typical = j.at("typical").get<std::string>();
    p.shape = Strings(j.at("shape"));
    p.libcEnv = Strings(j.at("libc_env"));
    p.outputDepends = Strings(j.at("output_depends"));
    p.helpers = Strings(j.at("helpers"));
    Words("varies", p.varies, {"pid", "address", "random", "temporary-name", "time", "order"});
    Words("shape", p.shape, {"forks-without-exec", "replaces-itself", "leaves-children", "relative-path", "path-lookup"});
    Words("libc_env", p.libcEnv, {"PATH", "POSIXLY_CORRECT", "TMPDIR"});
    Words("output_depends", p.outputDepends, {"argv0", "stdout-kind", "joined-streams", "rounding", "wrap32"});
    // An argument is named <argv[N]>, alone or in a fixed text ("bsh <argv[2]>");
    // environment variables are named as the program spells them.
    static const std::regex reference(R"(([^<]|^)argv\[|<(?!argv\[[0-9]+\]>))");
    for (const auto *list : {&p.writes, &p.startsPrograms})
        for (const auto &w : *list)
            if (std::regex_search(w, reference))
                throw std::runtime_error("\"" + w + "\": an argument is written <argv[N]>");
    // With folder "text" and name "line-echo-01", the only source accepted is
    // "text/line-echo-01.cpp".
    if (p.source != p.folder + "/" + p.name + ".cpp") throw std::runtime_error("\"source\" is not folder/name.cpp");
    return p;
}

// Only exact expectations count. One the case never set is Exact with no bytes, so it names no
// process id.
bool ExpectsPid(const Case &c) {
    auto pid = [](const Expectation &e) { return e.kind == Expectation::Kind::Exact && e.data.NamesPid(); };
    return pid(c.out) || pid(c.err) || pid(c.joined);
}

// Whether an expected text holds `text`: exactly, or (for a pattern) by its family's name.
bool Shows(const Case &c, const std::string &text, const std::string &family) {
    // A pattern may spell the number loosely, as in "line-echo-[0-9]+", so it is searched as plain
    // text for the family alone. Shell and Any expectations count as showing nothing.
    auto shows = [&](const Expectation &e) {
        if (e.kind == Expectation::Kind::Exact) return e.data.Holds(text);
        return e.kind == Expectation::Kind::Regex && e.pattern.find(family) != std::string::npos;
    };
    return shows(c.out) || shows(c.err) || shows(c.joined);
}

}  // namespace

// A file that cannot be opened reads as empty text, which the JSON parser rejects, so it is
// reported like malformed JSON and gives an empty list.
std::vector<Program> LoadCatalogue(const fs::path &file, std::vector<std::string> &errors) {
    std::vector<Program> programs;
    json doc;
    try {
        std::ifstream in(file, std::ios::binary);
        doc = json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    } catch (const std::exception &e) {
        errors.push_back(file.string() + ": " + e.what());
        return programs;
    }
    // Names must be unique because the cases are matched to entries by program name alone.
    std::set<std::string> seen;
    for (const auto &entry : doc.value("programs", json::array())) {
        try {
            programs.push_back(ReadProgram(entry));
            if (!seen.insert(programs.back().name).second) throw std::runtime_error("a second entry");
        } catch (const std::exception &e) {
            errors.push_back(file.filename().string() + ": " + entry.value("name", "?") + ": " + e.what());
        }
    }
    return programs;
}

std::vector<std::string> Contradictions(const std::vector<Program> &catalogue, const std::vector<Case> &cases) {
    // Holds pointers into cases, which therefore must not change while this runs.
    std::map<std::string, std::vector<const Case *>> of;
    for (const auto &c : cases) of[c.program].push_back(&c);
    std::vector<std::string> found;
    for (const auto &p : catalogue) {
        // For a program without cases the lookup creates an empty list: the loop below is skipped,
        // but the checks after it still run and report what no case shows.
        const auto &mine = of[p.name];
        auto say = [&found, &p](const std::string &what) { found.push_back(p.name + ": " + what); };
        if (std::none_of(mine.begin(), mine.end(), [&p](const Case *c) { return c->name == p.typical; }))
            say("its typical case \"" + p.typical + "\" is not one of its cases");
        // Each flag records whether at least one case shows a trait, so it can be judged only
        // after the loop. Conflicts that a single case proves are reported inside it, once for
        // each such case.
        bool endsByCase = false, givesStdin = false, showsArgv0 = false, showsStdoutKind = false, joins = false;
        for (const Case *c : mine) {
            givesStdin = givesStdin || c->stdinFrom == StdinFrom::Pipe || c->stdinFrom == StdinFrom::File;
            // Without an explicit argv0 the program runs under its bare name. No work folder is
            // known here, so a token in argv0 stays as written.
            const std::string argv0 = c->argv0 ? c->argv0->For("") : p.name;
            const bool ownName = argv0 == p.name;
            // Only runs under the program's own name are held against it: under another argv[0],
            // its own name in the output did not come from there. The full name is passed as the
            // family too, so a pattern must contain all of it to count.
            if (ownName && !Has(p.outputDepends, "argv0") && Shows(*c, p.name, p.name))
                say("said not to name argv[0], but case " + c->name + " expects its name");
            // An empty argv[0] leaves nothing to look for, so such a case cannot show that the
            // program prints it.
            showsArgv0 = showsArgv0 || (!argv0.empty() && Shows(*c, argv0, p.family));
            // What remains is File, FileRw and Tty, the kinds of output that can set a run apart
            // from one into a pipe.
            showsStdoutKind = showsStdoutKind || (c->stdoutTo != StdoutTo::Pipe && c->stdoutTo != StdoutTo::Null &&
                                                  c->stdoutTo != StdoutTo::Full && c->stdoutTo != StdoutTo::Closed);
            joins = joins || c->merge;
            // The topic has to be in the exact standard output; a pattern, or text on standard
            // error, does not show it.
            if (c->name == p.typical && p.topic && !(c->out.kind == Expectation::Kind::Exact && c->out.data.Holds(*p.topic)))
                say("announces \"" + *p.topic + "\", but its typical case " + c->name + " does not show it");
            if (p.startsNothing() && !c->stubs.empty())
                say("said to start nothing, but case " + c->name + " puts stubs on PATH for what it starts");
            if (!p.startsShell && std::any_of(c->faults.begin(), c->faults.end(),
                                              [](const auto &f) { return f.first == "system"; }))
                say("said not to use the shell, but case " + c->name + " makes system fail");
            if (c->name == p.typical && !c->faults.empty())
                say("its typical case " + c->name + " injects faults: no ordinary run");
            if (p.varies.empty() && ExpectsPid(*c))
                say("said to give the same output on every run, but case " + c->name + " expects its process id");
            // Either optional counts by being set, whatever its value: an expected signal, or a
            // limit after which the reader closes the pipe.
            endsByCase = endsByCase || c->signal || c->stdoutLimit;
        }
        if (!p.ends && !endsByCase) say("said never to end by itself, but no case ends it (a signal or stdout_limit)");
        if ((p.readsStdin || p.prompts) && !givesStdin)
            say("said to read standard input or to prompt, but no case gives it input (stdin)");
        if (Has(p.outputDepends, "argv0") && !showsArgv0) say("said to name argv[0], but no case expects it");
        if (Has(p.outputDepends, "stdout-kind") && !showsStdoutKind)
            say("said to depend on what standard output is, but no case writes to a terminal or a file");
        if (Has(p.outputDepends, "joined-streams") && !joins)
            say("said to depend on the streams being joined, but no case joins them (merge)");
    }
    return found;
}

// The family comes first, then the traits in a fixed order, so equal records give equal lists.
std::vector<std::string> Labels(const Program &p) {
    std::vector<std::string> labels = {p.family};
    auto add = [&labels](bool yes, const char *label) {
        if (yes) labels.emplace_back(label);
    };
    add(p.readsArgs, "reads-args");
    add(p.readsFile, "reads-file");
    add(p.readsStdin, "reads-stdin");
    add(!p.readsEnv.empty(), "reads-env");
    add(p.readsStdout, "reads-stdout");
    add(!p.writes.empty(), "writes-files");
    add(p.startsShell, "starts-shell");
    // startsNothing is false for a shell user as well, so a program that only uses the shell gets
    // both starts-shell and starts-programs.
    add(!p.startsNothing(), "starts-programs");
    add(!p.ends, "never-ends");
    add(!p.varies.empty(), "varies");
    add(p.prompts, "prompts");
    add(p.topic.has_value(), "announces-topic");
    for (const auto &w : p.shape) labels.push_back(w);
    // The prefix keeps these apart from the plain labels: PATH becomes libc-reads-PATH, and argv0
    // below becomes depends-argv0.
    for (const auto &v : p.libcEnv) labels.push_back("libc-reads-" + v);
    for (const auto &w : p.outputDepends) labels.push_back("depends-" + w);
    add(!p.helpers.empty(), "has-helpers");
    return labels;
}

}  // namespace clicorpus
