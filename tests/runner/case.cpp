/*
 * Turns JSON test descriptions into checked Case values and builds the byte strings they describe.
 * LoadCases reads the .json files of a folder in sorted order and hands each case object to
 * ParseCase, which checks keys and values and returns one Case per program. Byte descriptions are
 * checked while loading but stay JSON in the Case; Decode turns them into bytes once it is given
 * the working folder and process id to put in place of the tokens. A problem inside a case is
 * thrown, and LoadCases collects it as a message, so one bad case does not stop the others.
 */
#include "case.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace clicorpus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// LoadCases catches this as std::exception, together with what the JSON library and std::stoul
// throw, so those need no wrapping.
struct CaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Does not return: the code after each "if (...) Fail(...)" relies on the condition being false
// from there on.
void Fail(const std::string &what) { throw CaseError(what); }

bool IsIdentifier(const std::string &s) {
    // The test for empty is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A relative path that stays inside the working folder.
void CheckRelative(const std::string &path) {
    fs::path p(path);
    if (path.empty() || p.is_absolute()) Fail("path must be relative: \"" + path + "\"");
    // Compared part by part, so "a..b" is accepted, while "a/../b" is refused even though it would
    // end inside the folder.
    for (const auto &part : p)
        if (part == "..") Fail("path must not leave the working folder: \"" + path + "\"");
}

// Checks that a byte description is well formed, without building the bytes.
void Validate(const json &data) {
    if (data.is_string()) return;
    if (data.is_array()) {
        for (const auto &piece : data) Validate(piece);
        return;
    }
    // Must be the same shape test as in Decode, or a description could pass here and fail there.
    // Handling it here means a large count is never expanded: a count of 1000000000 costs one look
    // at the repeated piece.
    if (data.is_object() && data.size() == 2 && data.contains("repeat") && data.contains("count")) {
        if (!data["count"].is_number_unsigned()) throw std::runtime_error("\"count\" must be a whole number");
        Validate(data["repeat"]);
        return;
    }
    (void)Decode(data, "");  // hex: small, decoded to check it
}

// Puts the place in front of the message, since Validate and Decode do not know which field they
// are reading. A bad count in the arguments of case t1 gives: t1: args: "count" must be a whole
// number.
void CheckData(const json &data, const std::string &what) {
    try {
        Validate(data);
    } catch (const std::exception &e) {
        Fail(what + ": " + e.what());
    }
}

std::string GetString(const json &j, const std::string &what) {
    if (!j.is_string()) Fail(what + " must be a string");
    return j.get<std::string>();
}

// Picks the kind by key. Whatever has none of the three keys is taken as a byte description, so a
// misspelt {"regx": "a"} ends with Decode's message about what bytes may be.
Expectation ParseExpectation(const json &j, const std::string &what) {
    Expectation e;
    if (j.is_object() && j.contains("regex")) {
        if (j.size() != 1) Fail(what + ": \"regex\" stands alone");
        e.kind = Expectation::Kind::Regex;
        e.pattern = GetString(j["regex"], what + ".regex");
    } else if (j.is_object() && j.contains("shell")) {
        if (j.size() != 1) Fail(what + ": \"shell\" stands alone");
        e.kind = Expectation::Kind::Shell;
        e.pattern = GetString(j["shell"], what + ".shell");
    } else if (j.is_object() && j.contains("any")) {
        if (j.size() != 1 || j["any"] != true) Fail(what + ": write {\"any\": true}");
        e.kind = Expectation::Kind::Any;
    } else {
        CheckData(j, what);
        e.data = j;
    }
    return e;
}

// Only "content" can be combined with another key, namely "mode"; the other kinds must stand
// alone. An object with "mode" but no "content" falls through to the byte check and is refused
// there.
Entry ParseEntry(const json &j, const std::string &what) {
    Entry e;
    if (j.is_object() && j.contains("dir")) {
        if (j.size() != 1 || j["dir"] != true) Fail(what + ": write {\"dir\": true}");
        e.kind = Entry::Kind::Dir;
    } else if (j.is_object() && j.contains("symlink")) {
        if (j.size() != 1) Fail(what + ": \"symlink\" stands alone");
        e.kind = Entry::Kind::Symlink;
        CheckData(j["symlink"], what + ".symlink");
        e.target = j["symlink"];
    } else if (j.is_object() && j.contains("sparse")) {
        if (j.size() != 1 || !j["sparse"].is_number_unsigned()) Fail(what + ": write {\"sparse\": bytes}");
        e.kind = Entry::Kind::Sparse;
        e.size = j["sparse"].get<unsigned long long>();
    } else if (j.is_object() && j.contains("content")) {
        for (const auto &[key, value] : j.items()) {
            if (key == "content") {
                CheckData(value, what);
                e.content = value;
            } else if (key == "mode") {
                std::string m = GetString(value, what + ".mode");
                std::size_t used = 0;
                // stoul stops at the first character that is not octal, and used tells how far it
                // came: "755" gives 493 with all 3 characters used, while "758" uses only 2 and is
                // refused below. Text without a leading octal digit makes stoul throw, which
                // LoadCases reports.
                e.mode = static_cast<unsigned>(std::stoul(m, &used, 8));
                if (used != m.size() || e.mode > 07777) Fail(what + ".mode must be octal, e.g. \"755\"");
            } else {
                Fail(what + ": unknown key \"" + key + "\"");
            }
        }
    } else {
        CheckData(j, what);
        e.content = j;
    }
    return e;
}

template <typename T>
std::vector<std::pair<std::string, T>> ParseMap(const json &j, const std::string &what,
                                                 T (*parse)(const json &, const std::string &)) {
    if (!j.is_object()) Fail(what + " must be an object");
    std::vector<std::pair<std::string, T>> out;
    // items() walks the keys in sorted order, so an entry "a" comes before "a/b". The key is added
    // to the name passed on, so that messages point at the entry.
    for (const auto &[key, value] : j.items()) out.emplace_back(key, parse(value, what + "." + key));
    return out;
}

// A new key must be added here as well as read in ParseCase, or every case using it is refused.
// "comment" is accepted but not read.
const std::set<std::string> kKeys = {
    "name",   "program",   "programs",     "comment",   "args",    "argv0",  "stdin",
    "stdin_from", "stdout_to", "merge",    "stdout_limit", "files", "env",  "stubs",
    "timeout", "linger", "faults", "wrap",   "stdout",       "stderr",    "output",  "status", "signal",
    "files_after"};

// The calls that the fault library can make fail.
const std::set<std::string> kFaultable = {
    "malloc", "calloc", "realloc", "strdup", "fork",  "system", "wait",    "waitpid", "read", "write",   "fread",
    "fgets",  "fgetc",  "getc",    "getchar", "fwrite", "fputs", "fputc", "putc",    "putchar", "puts", "fclose",
    "tempnam"};

// One JSON case object; "programs" makes one case per program.
std::vector<Case> ParseCase(const json &j, const std::string &source) {
    if (!j.is_object()) Fail("a case must be an object");
    for (const auto &[key, value] : j.items())
        if (!kKeys.count(key)) Fail("unknown key \"" + key + "\"");

    Case c;
    c.source = source;
    if (!j.contains("name")) Fail("a case needs a \"name\"");
    c.name = GetString(j["name"], "name");
    if (!IsIdentifier(c.name)) Fail("name \"" + c.name + "\" must be letters, digits and _");

    std::vector<std::string> programs;
    // The two sides are equal when both keys are given or both are missing, so one comparison
    // refuses both mistakes.
    if (j.contains("program") == j.contains("programs")) Fail(c.name + ": give either \"program\" or \"programs\"");
    if (j.contains("program")) programs.push_back(GetString(j["program"], "program"));
    else {
        if (!j["programs"].is_array() || j["programs"].empty()) Fail(c.name + ": \"programs\" must be a list");
        for (const auto &p : j["programs"]) programs.push_back(GetString(p, "programs"));
    }
    const std::string where = c.name + ": ";

    if (j.contains("args")) {
        if (!j["args"].is_array()) Fail(where + "\"args\" must be a list");
        for (const auto &a : j["args"]) {
            CheckData(a, where + "args");
            c.args.push_back(a);
        }
    }
    if (j.contains("argv0")) {
        CheckData(j["argv0"], where + "argv0");
        c.argv0 = j["argv0"];
    }
    if (j.contains("stdin")) {
        CheckData(j["stdin"], where + "stdin");
        c.stdinData = j["stdin"];
        c.stdinFrom = "pipe";
    }
    // Read after "stdin", so an explicit value replaces the pipe chosen above while the data
    // stays.
    if (j.contains("stdin_from")) c.stdinFrom = GetString(j["stdin_from"], where + "stdin_from");
    static const std::set<std::string> stdinKinds = {"null", "pipe", "file", "closed"};
    if (!stdinKinds.count(c.stdinFrom)) Fail(where + "stdin_from must be null, pipe, file or closed");
    // Decode refuses null, so these two kinds get a string when the case gives no data.
    if (c.stdinData.is_null() && (c.stdinFrom == "pipe" || c.stdinFrom == "file")) c.stdinData = "";

    if (j.contains("stdout_to")) c.stdoutTo = GetString(j["stdout_to"], where + "stdout_to");
    static const std::set<std::string> stdoutKinds = {"pipe", "file", "file_rw", "null", "full", "closed", "tty"};
    if (!stdoutKinds.count(c.stdoutTo)) Fail(where + "stdout_to must be pipe, file, file_rw, null, full, closed or tty");
    if (j.contains("merge")) {
        if (!j["merge"].is_boolean()) Fail(where + "merge must be true or false");
        c.merge = j["merge"].get<bool>();
    }
    if (j.contains("stdout_limit")) {
        if (!j["stdout_limit"].is_number_unsigned()) Fail(where + "stdout_limit must be a byte count");
        c.stdoutLimit = j["stdout_limit"].get<std::size_t>();
        // Has to follow the reading of "stdout_to", because it tests the final destination.
        if (c.stdoutTo != "pipe") Fail(where + "stdout_limit needs stdout_to pipe");
    }
    if (j.contains("timeout")) {
        if (!j["timeout"].is_number() || j["timeout"].get<double>() <= 0) Fail(where + "timeout must be positive");
        c.timeout = j["timeout"].get<double>();
    }
    if (j.contains("linger")) {
        if (!j["linger"].is_number() || j["linger"].get<double>() < 0) Fail(where + "linger must be a number");
        c.linger = j["linger"].get<double>();
    }

    if (j.contains("faults")) {
        if (!j["faults"].is_object() || j["faults"].empty()) Fail(where + "faults must be an object");
        for (const auto &[fn, n] : j["faults"].items()) {
            if (!kFaultable.count(fn)) Fail(where + "no fault can be injected into \"" + fn + "\"");
            // The type test comes first, so the value is converted only when it is an integer: 1.5
            // fails the first part, 0 and negative numbers the second.
            if (!n.is_number_integer() || n.get<long>() < 1) Fail(where + "faults." + fn + " counts calls from 1");
            c.faults.emplace_back(fn, n.get<long>());
        }
    }
    if (j.contains("wrap")) {
        if (!j["wrap"].is_boolean()) Fail(where + "wrap must be true or false");
        c.wrap = j["wrap"].get<bool>();
    }

    if (j.contains("files")) {
        c.files = ParseMap<Entry>(j["files"], where + "files", ParseEntry);
        for (const auto &[path, entry] : c.files) CheckRelative(path);
    }
    if (j.contains("env")) {
        if (!j["env"].is_object()) Fail(where + "env must be an object");
        for (const auto &[key, value] : j["env"].items()) {
            // null is kept as nullopt, which stays distinct from a variable with an empty value.
            if (value.is_null()) c.env.emplace_back(key, std::nullopt);
            else c.env.emplace_back(key, GetString(value, where + "env." + key));
        }
    }
    if (j.contains("stubs")) {
        if (!j["stubs"].is_object()) Fail(where + "stubs must be an object");
        for (const auto &[key, value] : j["stubs"].items()) {
            if (key.empty() || key.find('/') != std::string::npos) Fail(where + "a stub is a bare command name");
            CheckData(value, where + "stubs." + key);
            c.stubs.emplace_back(key, value);
        }
    }

    // Where standard output goes decides which expectations make sense.
    const bool outCaptured = c.stdoutTo != "null" && c.stdoutTo != "full" && c.stdoutTo != "closed";
    // With merge a single joined expectation takes the place of the two separate ones, so both of
    // their checks are switched off.
    if (c.merge) {
        if (j.contains("stdout") || j.contains("stderr")) Fail(where + "with merge, expect \"output\" only");
        if (!outCaptured) Fail(where + "merge needs standard output captured");
        c.checkOut = c.checkErr = false;
        c.checkJoined = true;
        // A missing "output" is parsed as if it were written as "", not as {"any": true}. The same
        // holds for "stdout" and "stderr" below.
        c.joined = ParseExpectation(j.value("output", json("")), where + "output");
    } else {
        if (j.contains("output")) Fail(where + "\"output\" goes with merge");
        // Only an expectation written in the case is an error here; the default one is still
        // stored, but checkOut keeps it from being compared.
        if (j.contains("stdout") && !outCaptured) Fail(where + "stdout is not captured when it goes to " + c.stdoutTo);
        c.checkOut = outCaptured;
        c.out = ParseExpectation(j.value("stdout", json("")), where + "stdout");
        c.err = ParseExpectation(j.value("stderr", json("")), where + "stderr");
    }

    if (j.contains("status") && j.contains("signal")) Fail(where + "give a status or a signal, not both");
    if (j.contains("signal")) {
        if (!j["signal"].is_number_integer()) Fail(where + "signal must be a number");
        c.signal = j["signal"].get<int>();
    } else {
        // Without a status or a signal the case expects 0.
        c.status = j.value("status", 0);
        // Looks at the JSON value again because the conversion above has already lost its type:
        // 1.5 became 1 and would pass the range test alone.
        if (!j.value("status", json(0)).is_number_integer() || *c.status < 0 || *c.status > 255)
            Fail(where + "status must be 0 to 255");
    }
    if (j.contains("files_after")) {
        if (!j["files_after"].is_object()) Fail(where + "files_after must be an object");
        for (const auto &[path, value] : j["files_after"].items()) {
            CheckRelative(path);
            // null is stored as nullopt and so stays distinct from an expectation of empty
            // content.
            if (value.is_null()) c.filesAfter.emplace_back(path, std::nullopt);
            else c.filesAfter.emplace_back(path, ParseExpectation(value, where + "files_after." + path));
        }
    }

    std::vector<Case> out;
    for (const auto &p : programs) {
        // Lower-case letters, digits and "-" only, so a name cannot hold a "/" or a dot:
        // arg-calc-08 passes, arg-calc-08.cpp does not.
        if (p.empty() || p.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
            Fail(where + "program \"" + p + "\" is not a program name");
        Case one = c;
        one.program = p;
        out.push_back(std::move(one));
    }
    return out;
}

// Gives -1 for any other character; Decode tests for that before it uses a digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {
void Replace(std::string &s, const std::string &token, const std::string &value) {
    if (value.empty()) return;
    // The search goes on behind the inserted value, so a value that itself contains the token is
    // not expanded again and the loop ends.
    for (std::size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
        s.replace(at, token.size(), value);
}
}  // namespace

std::string Decode(const json &data, const std::string &work, const std::string &pid) {
    // Tokens are replaced within one string at a time, so a token split over two pieces of a list
    // stays as it is. Bytes given as hex are not searched at all.
    if (data.is_string()) {
        std::string s = data.get<std::string>();
        Replace(s, kWorkToken, work);
        Replace(s, kPidToken, pid);
        return s;
    }
    if (data.is_array()) {
        std::string s;
        for (const auto &piece : data) s += Decode(piece, work, pid);
        return s;
    }
    if (data.is_object() && data.size() == 1 && data.contains("hex")) {
        if (!data["hex"].is_string()) throw std::runtime_error("\"hex\" must be a string");
        std::string digits;
        for (char c : data["hex"].get<std::string>()) {
            if (c == ' ' || c == '\n') continue;
            if (HexDigit(c) < 0) throw std::runtime_error("\"hex\" holds a non-hex character");
            digits += c;
        }
        // The loop below reads digits in pairs and would run past the end with an odd number.
        // Blanks are already gone, so "4 1" counts as two digits.
        if (digits.size() % 2) throw std::runtime_error("\"hex\" needs two digits a byte");
        std::string s;
        // For "41" this gives 4 * 16 + 1 = 65, the letter A.
        for (std::size_t i = 0; i < digits.size(); i += 2)
            s += static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1]));
        return s;
    }
    if (data.is_object() && data.size() == 2 && data.contains("repeat") && data.contains("count")) {
        if (!data["count"].is_number_unsigned()) throw std::runtime_error("\"count\" must be a whole number");
        // The piece is decoded once and then appended count times: "ab" with count 3 gives
        // "ababab", and count 0 gives no bytes.
        const std::string unit = Decode(data["repeat"], work, pid);
        std::string s;
        const auto n = data["count"].get<std::size_t>();
        s.reserve(unit.size() * n);
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    }
    throw std::runtime_error("bytes are a string, a list, {\"hex\": ...} or {\"repeat\": ..., \"count\": n}");
}

// Returns the cases that could be read and appends a message for each problem, so the caller has
// to look at errors even when cases come back.
std::vector<Case> LoadCases(const std::string &dir, std::vector<std::string> &errors) {
    std::vector<Case> cases;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".json") paths.push_back(entry.path());
    if (ec) errors.push_back("cannot read the case folder " + dir + ": " + ec.message());
    // The order of a directory walk is unspecified; sorting makes the order of the cases, and
    // which of two duplicates is reported, the same on each run.
    std::sort(paths.begin(), paths.end());

    // Shared by all files: a name may come back for another program, but not for the same one,
    // even in a different file.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto &path : paths) {
        const std::string file = path.filename().string();
        json doc;
        try {
            // A file that cannot be opened needs no test of its own: parsing the failed stream
            // throws, and the message carries the file name.
            std::ifstream in(path);
            doc = json::parse(in);
        } catch (const std::exception &e) {
            errors.push_back(file + ": " + e.what());
            continue;
        }
        if (!doc.is_object() || !doc.contains("cases") || !doc["cases"].is_array()) {
            errors.push_back(file + ": the top level is {\"cases\": [...]}");
            continue;
        }
        // An unknown key is reported, but the file's cases are still loaded.
        for (const auto &[key, value] : doc.items())
            if (key != "cases" && key != "comment") errors.push_back(file + ": unknown top-level key \"" + key + "\"");
        for (const auto &item : doc["cases"]) {
            try {
                for (auto &c : ParseCase(item, file)) {
                    // A duplicate abandons the rest of its "programs" list, while the cases
                    // already added for earlier programs stay. The key is copied into the set
                    // before c is moved from.
                    if (!seen.insert({c.program, c.name}).second)
                        Fail(c.name + ": a second case of " + c.program + " has this name");
                    cases.push_back(std::move(c));
                }
            } catch (const std::exception &e) {
                errors.push_back(file + ": " + e.what());
            }
        }
    }
    return cases;
}

}  // namespace clicorpus
