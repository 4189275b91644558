/*
 * Turns JSON case files into checked Case values, and supplies the byte, pattern and file lookup
 * helpers that go with them. Load reads each file through ReadCaseFile, which scans the raw text
 * for lines and repeated keys before parsing. LoadItem then expands a table into rows, and
 * ReadCase runs each row through the kKeys table and Finish. Problems travel as exceptions up to
 * LoadItem or Load, which record them and go on, so one bad case does not stop the rest. A set of
 * (program, name) pairs, shared by all files of one Load, keeps cases unique.
 */
#include "case.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "../faults/faultable.hpp"

namespace clicorpus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The exception for a case that breaks the format's rules. It derives from std::runtime_error, so
// the handlers here that catch std::exception take it together with the JSON library's own errors.
struct CaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// Signal and Choice.
[[noreturn]] void Fail(const std::string &what) { throw CaseError(what); }

// Compares against ASCII ranges instead of calling isalnum, so the answer does not depend on the
// locale and a char with a negative value is simply refused. An empty string is no identifier.
bool IsIdentifier(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Lower case, digits and dashes, at least one character. Dots and slashes are out, so a program
// name can't carry a path.
bool IsProgramName(const std::string &s) {
    return !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

// The length is given because a view made from the bare literal would end at the NUL and be empty,
// and a search for empty text succeeds in any literal.
constexpr std::string_view kNul("\0", 1);

// A relative path that stays inside the working folder.
void CheckRelative(const std::string &path) {
    // The check goes by the path's parts, not by where it leads: "a/../b" is refused although it
    // would stay inside, while "a..b" passes because no part of it equals "..".
    const fs::path p(path);
    if (path.find('\0') != std::string::npos) Fail("path must not hold a NUL byte");
    if (path.empty() || p.is_absolute()) Fail("path must be relative: \"" + path + "\"");
    for (const auto &part : p)
        if (part == "..") Fail("path must not leave the working folder: \"" + path + "\"");
}

// ---- bytes

int HexDigit(char c) {
    // Gives 0 to 15, or -1 for a character that is no hex digit; Hex relies on the -1 to refuse
    // input before it combines any digits.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects the digits first and pairs them afterwards, so blanks may fall anywhere, even inside a
// pair: "ff 00 41" becomes "ff0041" and then the three bytes 255, 0 and 65. Spaces and newlines
// are skipped; a tab is an error. The messages name no case, since ReadBytes puts the place in
// front.
std::string Hex(const json &hex) {
    if (!hex.is_string()) throw std::runtime_error("\"hex\" must be a string");
    std::string digits;
    for (char c : hex.get<std::string>()) {
        if (c == ' ' || c == '\n') continue;
        if (HexDigit(c) < 0) throw std::runtime_error("\"hex\" holds a non-hex character");
        digits += c;
    }
    // An odd count would make the loop below read one past the last digit.
    if (digits.size() % 2) throw std::runtime_error("\"hex\" needs two digits a byte");
    std::string s;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        s += static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1]));
    return s;
}

// A string's bytes, with its ${WORK} and ${PID} as places of their own, in
// one pass over the text.
void AppendText(const std::string &text, std::vector<Bytes::Piece> &into) {
    using Kind = Bytes::Piece::Kind;
    // Views over constants and over `text`, so the comparisons at each `$` copy nothing. Only
    // `text.substr` below makes new strings, one for each literal piece.
    const std::string_view work = kWorkToken, pid = kPidToken, all = text;
    std::size_t from = 0;
    for (std::size_t at = all.find('$'); at != std::string_view::npos; at = all.find('$', at)) {
        const bool isWork = all.substr(at, work.size()) == work, isPid = all.substr(at, pid.size()) == pid;
        // A `$` that starts neither token is ordinary text. `from` stays where it is, so the
        // character ends up in the next literal piece: "a$b" gives one literal, while "x${PID}y"
        // gives a literal, a Pid piece and another literal.
        if (!isWork && !isPid) {
            ++at;
            continue;
        }
        // Skipped when a token stands at the start or right after another one, so no empty literal
        // is stored. An empty text adds no piece at all.
        if (at > from) into.push_back({Kind::Literal, text.substr(from, at - from), nullptr, 0});
        into.push_back({isWork ? Kind::Work : Kind::Pid, "", nullptr, 0});
        at += isWork ? work.size() : pid.size();
        from = at;
    }
    if (from < text.size()) into.push_back({Kind::Literal, text.substr(from), nullptr, 0});
}

// The most bytes that `pieces` can make, taking ${WORK} for 256 bytes (a
// working folder's path is far shorter under any usual TMPDIR) and ${PID}
// for 20, the digits of the largest number.
std::size_t MostBytes(const std::vector<Bytes::Piece> &pieces) {
    // This is an upper bound taken before the real folder and process number are known. The
    // product in the Repeat case can't overflow, because AppendBytes accepts a repeat only if its
    // unit's bound times its count stays within limits::kBytes.
    std::size_t n = 0;
    for (const auto &p : pieces) {
        switch (p.kind) {
            case Bytes::Piece::Kind::Literal: n += p.literal.size(); break;
            case Bytes::Piece::Kind::Work: n += 256; break;
            case Bytes::Piece::Kind::Pid: n += 20; break;
            case Bytes::Piece::Kind::Repeat: n += MostBytes(p.unit->pieces()) * p.count; break;  // checked when read
        }
    }
    return n;
}

// Worded to follow a subject, as in "the repeat makes more than N bytes", or to stand after a
// colon.
std::string TooMany(std::size_t limit, const char *what) {
    return "more than " + std::to_string(limit) + " " + what + " (the runner's limit)";
}

// Reads a byte description:
//   "text"                          the string's bytes (\u0000 gives a NUL byte)
//   [a, b, ...]                     the pieces one after another
//   {"hex": "ff 00 41"}             bytes written in hexadecimal, blanks ignored
//   {"repeat": x, "count": n}       x (any of these forms) n times
void AppendBytes(const json &data, std::vector<Bytes::Piece> &into) {
    // Recursive: a list appends to the same vector, so nested lists flatten into one sequence,
    // while a repeat collects its unit apart. The depth of recursion is bounded by the nesting
    // limit that ItemLines enforces on the file.
    if (data.is_string()) return AppendText(data.get<std::string>(), into);
    if (data.is_array()) {
        for (const auto &piece : data) AppendBytes(piece, into);
        return;
    }
    // The size test makes an object with a further key fall through to the error at the end. The
    // `contains` test must come before the lookup, as indexing a const JSON object needs the key
    // to be there.
    if (data.is_object() && data.size() == 1 && data.contains("hex")) {
        into.push_back({Bytes::Piece::Kind::Literal, Hex(data["hex"]), nullptr, 0});
        return;
    }
    if (data.is_object() && data.size() == 2 && data.contains("repeat") && data.contains("count")) {
        // A negative number and a fraction are refused here, and so is 2.0: the JSON library types
        // it as floating point.
        if (!data["count"].is_number_unsigned()) throw std::runtime_error("\"count\" must be a whole number");
        std::vector<Bytes::Piece> unit;
        AppendBytes(data["repeat"], unit);
        const std::size_t most = MostBytes(unit);
        // Dividing the limit avoids a product that could overflow. Were the limit 10 and the unit
        // 3 bytes, 10 / 3 gives 3: a count of 3 makes 9 bytes and passes, a count of 4 is refused.
        // A unit of no bytes skips the division and may have any count, as it writes nothing.
        if (most > 0 && data["count"].get<std::uint64_t>() > limits::kBytes / most)
            throw std::runtime_error("the repeat makes " + TooMany(limits::kBytes, "bytes"));
        // The unit is kept once with its count and is not written out here, so a large repeat
        // costs little memory until its bytes are asked for.
        into.push_back({Bytes::Piece::Kind::Repeat, "", std::make_shared<const Bytes>(std::move(unit)),
                        data["count"].get<std::size_t>()});
        return;
    }
    throw std::runtime_error("bytes are a string, a list, {\"hex\": ...} or {\"repeat\": ..., \"count\": n}");
}

Bytes ReadBytes(const json &data, const std::string &what) {
    std::vector<Bytes::Piece> pieces;
    // AppendBytes does not know which key it is reading for; the name of the place is added here,
    // once, whatever the depth at which it failed.
    try {
        AppendBytes(data, pieces);
    } catch (const std::exception &e) {
        Fail(what + ": " + e.what());
    }
    // Each repeat was checked on its own, but several pieces may still exceed the limit together,
    // so the whole is measured again.
    if (MostBytes(pieces) > limits::kBytes) Fail(what + ": " + TooMany(limits::kBytes, "bytes"));
    return Bytes(std::move(pieces));
}

// Bytes that become a C string (an argument, a variable, a link's target):
// a NUL byte would cut them short.
Bytes ReadString(const json &data, const std::string &what) {
    Bytes b = ReadBytes(data, what);
    if (b.Holds(kNul)) Fail(what + " must not hold a NUL byte: it would end the string there");
    return b;
}

// ---- values

std::string String(const json &j, const std::string &what) {
    if (!j.is_string()) Fail(what + " must be a string");
    return j.get<std::string>();
}

bool Boolean(const json &j, const std::string &what) {
    if (!j.is_boolean()) Fail(what + " must be true or false");
    return j.get<bool>();
}

double Seconds(const json &j, const std::string &what, bool zeroAllowed, double most) {
    // Built up front for the message; `most` is cut to whole seconds, so a limit with a fraction
    // would be shown without it.
    const std::string range = std::string(zeroAllowed ? " from 0" : " above 0") + " to " + std::to_string(static_cast<long>(most));
    // isfinite comes before the comparisons because a NaN compares false with everything and would
    // pass them as being in range.
    if (!j.is_number() || !std::isfinite(j.get<double>()) || j.get<double>() < 0 || (!zeroAllowed && j.get<double>() == 0) ||
        j.get<double>() > most)
        Fail(what + " must be a number of seconds" + range);
    return j.get<double>();
}

// A whole number from `least` to `most`, of whichever type the JSON holds.
long long Integer(const json &j, const std::string &what, long long least, long long most, const char *as) {
    // The JSON library keeps non-negative whole numbers as unsigned and negative ones as signed,
    // hence two branches. A fraction takes neither and leaves `fits` false. `most` must not be
    // negative, since it is converted to unsigned for the comparison.
    bool fits = false;
    long long value = 0;
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        // Compared while still unsigned: a value above the long long range would turn negative if
        // it were converted first.
        fits = u <= static_cast<std::uint64_t>(most);
        if (fits) value = static_cast<long long>(u);
    } else if (j.is_number_integer()) {
        value = j.get<std::int64_t>();
        fits = value <= most;
    }
    // The lower bound is tested here for both branches. For an exit status (0 to 255), 300 fails
    // on `fits` and -1 fails on `least`.
    if (!fits || value < least) Fail(what + " must be " + as + ", " + std::to_string(least) + " to " + std::to_string(most));
    return value;
}

// A signal: its number, or its name with or without SIG.
int Signal(const json &j, const std::string &what) {
    if (j.is_string()) {
        std::string name = j.get<std::string>();
        // At most one prefix is removed, so "SIGPIPE" and "PIPE" both compare as "PIPE". The
        // comparison is case-sensitive: "sigpipe" is not found.
        if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
        // Goes through the numbers and asks the C library for each abbreviation, which is null for
        // a number that has none, such as a real-time signal. Those signals can be given by
        // number, up to SIGRTMAX.
        for (int s = 1; s < NSIG; ++s)
            if (const char *abbrev = ::sigabbrev_np(s); abbrev != nullptr && name == abbrev) return s;
        Fail(what + ": no signal is named \"" + j.get<std::string>() + "\"");
    }
    return static_cast<int>(Integer(j, what, 1, SIGRTMAX, "a signal's number or name"));
}

// Hands back the same reference it was given, not a copy, so callers can loop over `.items()` of
// the result for as long as `j` itself lives.
const json &Object(const json &j, const std::string &what) {
    if (!j.is_object()) Fail(what + " must be an object");
    return j;
}

// One of `names`, as the enumerator at the same place in `values`.
template <typename E, std::size_t N>
E Choice(const json &j, const std::string &what, const char *const (&names)[N], const E (&values)[N]) {
    // Both arrays share the size N in the signature, so lists of different length do not compile.
    // Their order is not checked: an entry added to the names must go at the same place in the
    // values.
    const std::string s = String(j, what);
    for (std::size_t i = 0; i < N; ++i)
        if (s == names[i]) return values[i];
    std::string list;
    for (const char *n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    Fail(what + " must be one of " + list);
}

// Paired by position with the values that follow, as Choice expects.
constexpr const char *kStdinNames[] = {"null", "pipe", "file", "closed"};
constexpr StdinFrom kStdinValues[] = {StdinFrom::Null, StdinFrom::Pipe, StdinFrom::File, StdinFrom::Closed};
constexpr const char *kStdoutNames[] = {"pipe", "file", "file_rw", "null", "full", "closed", "tty"};
constexpr StdoutTo kStdoutValues[] = {StdoutTo::Pipe, StdoutTo::File, StdoutTo::FileRw, StdoutTo::Null,
                                      StdoutTo::Full, StdoutTo::Closed, StdoutTo::Tty};

Expectation ReadExpectation(const json &j, const std::string &what, bool compilePatterns) {
    Expectation e;
    // For the keyed forms an extra key is an error, not something to ignore; otherwise an
    // expectation could look stricter in the file than it is.
    auto alone = [&](const char *key) {
        if (j.size() != 1) Fail(what + ": \"" + key + "\" stands alone");
    };
    if (j.is_object() && j.contains("regex")) {
        alone("regex");
        e.kind = Expectation::Kind::Regex;
        e.pattern = String(j["regex"], what + ".regex");
        // Checked even when patterns are not compiled, so the size limit holds for every regex
        // expectation that is read.
        if (e.pattern.size() > limits::kPattern)
            Fail(what + ": a regular expression of " + TooMany(limits::kPattern, "bytes"));
        // Compiling is left to the caller's choice because it is the costly part. When it is
        // skipped, a malformed pattern is not reported here, and Matches gives the error when the
        // pattern is used.
        if (compilePatterns) {
            if (const std::string error = PatternError(e.pattern); !error.empty())
                Fail(what + ": bad regular expression /" + e.pattern + "/: " + error);
        }
    } else if (j.is_object() && j.contains("shell")) {
        alone("shell");
        e.kind = Expectation::Kind::Shell;
        e.pattern = String(j["shell"], what + ".shell");
        if (e.pattern.find('\0') != std::string::npos) Fail(what + ".shell must not hold a NUL byte");
    } else if (j.is_object() && j.contains("any")) {
        if (j.size() != 1 || j["any"] != true) Fail(what + ": write {\"any\": true}");
        e.kind = Expectation::Kind::Any;
    } else {
        // Objects without one of the three keys above come here too, so {"hex": ...} and
        // {"repeat": ..., "count": n} work as expected bytes. Anything else is refused by
        // ReadBytes.
        e.data = ReadBytes(j, what);
    }
    return e;
}

Entry ReadEntry(const json &j, const std::string &what) {
    // The keyed forms are tried in order and the first key that matches decides the kind. An
    // object with both "dir" and "content" is thus read as a directory and then refused for its
    // second key.
    Entry e;
    if (j.is_object() && j.contains("dir")) {
        if (j.size() != 1 || j["dir"] != true) Fail(what + ": write {\"dir\": true}");
        e.kind = Entry::Kind::Dir;
    } else if (j.is_object() && j.contains("symlink")) {
        if (j.size() != 1) Fail(what + ": \"symlink\" stands alone");
        e.kind = Entry::Kind::Symlink;
        e.target = ReadString(j["symlink"], what + ".symlink");
    } else if (j.is_object() && j.contains("sparse")) {
        if (j.size() != 1 || !j["sparse"].is_number_unsigned()) Fail(what + ": write {\"sparse\": bytes}");
        e.kind = Entry::Kind::Sparse;
        e.size = static_cast<unsigned long long>(Integer(j["sparse"], what + ".sparse", 0, limits::kSparse, "a size in bytes"));
    } else if (j.is_object() && j.contains("content")) {
        // Goes through the keys instead of looking up the two known ones, so that a misspelt
        // "mode" is reported and not silently dropped.
        for (const auto &[key, value] : j.items()) {
            if (key == "content") {
                e.content = ReadBytes(value, what);
            } else if (key == "mode") {
                const std::string m = String(value, what + ".mode");
                // Four octal digits at most, checked before the conversion, so std::stoul can
                // neither throw nor take a sign or blanks. "755" read in base 8 gives 493.
                if (m.empty() || m.size() > 4 || m.find_first_not_of("01234567") != std::string::npos)
                    Fail(what + ".mode must be octal, e.g. \"755\"");
                e.mode = static_cast<unsigned>(std::stoul(m, nullptr, 8));
            } else {
                Fail(what + ": unknown key \"" + key + "\"");
            }
        }
    } else {
        // Covers a plain string, a list and the hex and repeat objects; the kind and mode keep
        // their defaults.
        e.content = ReadBytes(j, what);
    }
    return e;
}

// ---- the keys

// A case while it is read: the programs it is run against are known only
// when it is complete.
struct Reading {
    Case c;
    std::vector<std::string> programs;
    // Needed because a key written with its default value looks the same in the Case as a key left
    // out; Finish has to tell the two apart.
    std::set<std::string> given;  // the keys the case gives
    // Carried here because the readers in kKeys have a fixed signature and capture nothing; the
    // ones that read expectations pass it on.
    bool compilePatterns = false;
};

// One key of the case format: its reader and its documentation side by side. ReadCase uses the
// table to recognise and read keys and KeyTable prints it, so a new key needs one entry here, plus
// a rule in Finish if it depends on others.
struct Key {
    const char *name;
    const char *meaning;   // for the README's table
    const char *fallback;  // the default, for the README's table
    // A plain function pointer, which the lambdas below convert to because they have no captures.
    // What a reader learns must go into `r`; `what` is the place to name in messages.
    void (*read)(Reading &r, const json &value, const std::string &what);
};

// The order is the order in which ReadCase applies the keys and KeyTable lists them. A reader must
// not depend on another key having been read; such rules belong in Finish.
const Key kKeys[] = {
    {"name", "letters, digits and `_`; unique per program", "",
     [](Reading &r, const json &v, const std::string &what) {
         // Stored before it is checked so that the message can quote it. ReadCase calls this
         // reader ahead of the others and uses the stored name in their messages.
         r.c.name = String(v, what);
         if (!IsIdentifier(r.c.name)) Fail("name \"" + r.c.name + "\" must be letters, digits and _");
     }},
    {"program", "the program to run", "",
     [](Reading &r, const json &v, const std::string &what) { r.programs = {String(v, what)}; }},
    {"programs", "a list of programs: the case runs once against each", "",
     [](Reading &r, const json &v, const std::string &what) {
         // An empty list is refused because it would yield no case at all, and the case would
         // vanish without a word. Whether each entry is a valid program name is checked later, in
         // ReadCase, for both spellings of the key.
         if (!v.is_array() || v.empty()) Fail(what + " must be a list");
         for (const auto &p : v) r.programs.push_back(String(p, what));
     }},
    {"comment", "a note for the reader", "", [](Reading &, const json &, const std::string &) {}},
    {"args", "list of arguments, each in the byte form below", "none",
     [](Reading &r, const json &v, const std::string &what) {
         if (!v.is_array()) Fail(what + " must be a list");
         for (const auto &a : v) r.c.args.push_back(ReadString(a, what));
     }},
    {"argv0", "`argv[0]`, in the byte form", "the program's bare name",
     [](Reading &r, const json &v, const std::string &what) { r.c.argv0 = ReadString(v, what); }},
    {"stdin", "bytes fed to standard input", "",
     [](Reading &r, const json &v, const std::string &what) { r.c.stdinData = ReadBytes(v, what); }},
    {"stdin_from",
     "`pipe` (the bytes through a pipe), `file` (the bytes in a regular file), `null` (`/dev/null`), `closed` "
     "(descriptor 0 closed)",
     "`pipe` when `stdin` is given, else `null`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.stdinFrom = Choice(v, what, kStdinNames, kStdinValues);
     }},
    {"stdin_read",
     "`all`: the program must read its standard input (a `pipe`) to its end; a program that ends with bytes of it "
     "unread (not yet taken by the pipe, or still in it) fails the case",
     "not checked",
     [](Reading &r, const json &v, const std::string &what) {
         if (String(v, what) != "all") Fail(what + " must be \"all\"");
         r.c.readAllInput = true;
     }},
    {"stdout_to",
     "`pipe`, `file` (a regular file), `file_rw` (the same file, open for reading too, as with `1<>file`), "
     "`null` (`/dev/null`), `full` (`/dev/full`), `closed`, `tty` (a pseudo-terminal in raw mode, so bytes "
     "arrive unchanged)",
     "`pipe`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.stdoutTo = Choice(v, what, kStdoutNames, kStdoutValues);
     }},
    {"stdout_before",
     "with `stdout_to` `file_rw`: what the file holds before the program starts (byte form); `stdout` is then "
     "what it holds after",
     "empty",
     [](Reading &r, const json &v, const std::string &what) { r.c.stdoutBefore = ReadBytes(v, what); }},
    {"merge",
     "`true`: standard error goes where standard output goes (the same pipe, file or terminal), and `output` is "
     "expected instead of `stdout` and `stderr`",
     "`false`", [](Reading &r, const json &v, const std::string &what) { r.c.merge = Boolean(v, what); }},
    {"stdout_limit",
     "read this many bytes of standard output, then close the pipe (a program that goes on writing gets "
     "`SIGPIPE`)",
     "",
     [](Reading &r, const json &v, const std::string &what) {
         if (!v.is_number_unsigned()) Fail(what + " must be a byte count");
         // The signedness test above gives a plain message for negative numbers and fractions;
         // Integer adds the upper limit.
         r.c.stdoutLimit = static_cast<std::size_t>(Integer(v, what, 0, limits::kOutput, "a byte count"));
     }},
    {"files", "object: path (relative) → what to create before the run; parent folders are made", "",
     [](Reading &r, const json &v, const std::string &what) {
         for (const auto &[path, entry] : Object(v, what).items()) {
             // Checked before the entry is read, so a path that leaves the folder is refused
             // whatever its content. The files keep the order in which the JSON object yields
             // them.
             CheckRelative(path);
             r.c.files.emplace_back(path, ReadEntry(entry, what + "." + path));
         }
     }},
    {"env", "object: name → value (a string), or `null` to unset it; the rest of the environment is the runner's",
     "",
     [](Reading &r, const json &v, const std::string &what) {
         for (const auto &[name, value] : Object(v, what).items()) {
             // The length 2 keeps the NUL in the set of forbidden characters; built from the
             // literal alone, the string would hold just the `=`. An `=` in a name would move the
             // point where the name ends and the value begins.
             if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos)
                 Fail(what + ": a variable's name is not empty and holds no = and no NUL byte");
             // A null value is stored as an empty optional, which differs from the empty string:
             // the first unsets the variable, the second sets it to nothing. Other values must be
             // plain strings; the byte forms are refused by String before ReadString sees them.
             if (value.is_null()) r.c.env.emplace_back(name, std::nullopt);
             else r.c.env.emplace_back(name, ReadString(String(value, what + "." + name), what + "." + name));
         }
     }},
    {"stubs", "object: command name → script; each is written to a private folder put first on `PATH`, mode 755",
     "",
     [](Reading &r, const json &v, const std::string &what) {
         for (const auto &[name, script] : Object(v, what).items()) {
             // A slash would make the name a path instead of a command to be found in the stub
             // folder. As with variables, the explicit length brings the NUL into the set.
             if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
                 Fail(what + ": a stub is a bare command name");
             r.c.stubs.emplace_back(name, ReadBytes(script, what + "." + name));
         }
     }},
    {"faults",
     "object: C library function → N: the program's N-th call of that function and every later one fail (see "
     "below)",
     "",
     [](Reading &r, const json &v, const std::string &what) {
         // Built once from the same list as the fault library, so a function added there is
         // accepted here without a change. The names are turned to text by the macro.
         static const std::set<std::string> faultable = {
#define CLICORPUS_NAME(name, error) #name,
             CLICORPUS_FAULTABLE(CLICORPUS_NAME)
#undef CLICORPUS_NAME
         };
         // An empty object would ask for no fault at all, which is more likely a mistake than a
         // wish; leaving the key out says the same.
         if (Object(v, what).empty()) Fail(what + " must name a function");
         for (const auto &[fn, n] : v.items()) {
             if (!faultable.count(fn)) Fail(what + ": no fault can be injected into \"" + fn + "\"");
             // Calls count from 1, so 0 is refused.
             r.c.faults.emplace_back(fn, static_cast<long>(Integer(n, what + "." + fn, 1, limits::kFaultCall, "a call's number")));
         }
     }},
    {"wrap", "`false`: run without the runner's wrapper even when one is given (say why in a `comment`)", "`true`",
     [](Reading &r, const json &v, const std::string &what) { r.c.wrap = Boolean(v, what); }},
    {"timeout", "seconds before the run is killed and the case fails", "`10`",
     [](Reading &r, const json &v, const std::string &what) { r.c.timeout = Seconds(v, what, false, limits::kTimeout); }},
    {"linger", "seconds to keep reading after the program ended, while its descendants still hold its output", "`2`",
     [](Reading &r, const json &v, const std::string &what) { r.c.linger = Seconds(v, what, true, limits::kLinger); }},
    {"stdout", "expected standard output (expectation form below)", "`\"\"`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.out = ReadExpectation(v, what, r.compilePatterns);
     }},
    {"stderr", "expected standard error (expectation form below)", "`\"\"`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.err = ReadExpectation(v, what, r.compilePatterns);
     }},
    {"output", "with `merge`: expected content of the joined streams", "`\"\"`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.joined = ReadExpectation(v, what, r.compilePatterns);
     }},
    {"status", "expected exit status, 0 to 255", "`0`",
     [](Reading &r, const json &v, const std::string &what) {
         r.c.status = static_cast<int>(Integer(v, what, 0, 255, "an exit status"));
     }},
    {"signal", "expected terminating signal instead of a status: its number, or its name (`SIGPIPE` or `PIPE`)", "",
     [](Reading &r, const json &v, const std::string &what) { r.c.signal = Signal(v, what); }},
    {"files_after", "object: path → expected content (expectation form), or `null` for \"must not exist\"", "",
     [](Reading &r, const json &v, const std::string &what) {
         for (const auto &[path, value] : Object(v, what).items()) {
             CheckRelative(path);
             // An empty optional stands for a path that must not exist, while an expectation of ""
             // asks for an empty file.
             if (value.is_null()) r.c.filesAfter.emplace_back(path, std::nullopt);
             else r.c.filesAfter.emplace_back(path, ReadExpectation(value, what + "." + path, r.compilePatterns));
         }
     }},
};

// What no single key can check, once every key is read: defaults that
// follow from other keys, and keys that go together or exclude each other.
void Finish(Reading &r, const std::string &where) {
    Case &c = r.c;
    // Asks whether the key was written, not what value it has. With stdout_to `null`, even
    // "stdout": "" is refused, although that is the default.
    const auto given = [&r](const char *key) { return r.given.count(key) != 0; };
    // Must run after all keys are read, since it depends on `stdin`, and before the stdin_read
    // check below. A case that gives `stdin` and stdin_read but no stdin_from becomes a pipe here
    // and passes that check.
    if (!given("stdin_from")) c.stdinFrom = given("stdin") ? StdinFrom::Pipe : StdinFrom::Null;
    if (c.stdoutLimit && c.stdoutTo != StdoutTo::Pipe) Fail(where + "stdout_limit needs stdout_to pipe");
    if (c.readAllInput && c.stdinFrom != StdinFrom::Pipe) Fail(where + "stdin_read needs stdin_from pipe");
    if (c.stdoutBefore && c.stdoutTo != StdoutTo::FileRw) Fail(where + "stdout_before needs stdout_to file_rw");
    // For the destinations `null`, `full` and `closed` there is nothing to read back. The others
    // (`pipe`, `file`, `file_rw`, `tty`) leave bytes to compare.
    const bool outCaptured = c.stdoutTo != StdoutTo::Null && c.stdoutTo != StdoutTo::Full && c.stdoutTo != StdoutTo::Closed;
    if (c.merge) {
        if (given("stdout") || given("stderr")) Fail(where + "with merge, expect \"output\" only");
        if (!outCaptured) Fail(where + "merge needs standard output captured");
        // The two streams can't be told apart once joined, so the separate checks go off and the
        // joined one takes their place.
        c.checkOut = c.checkErr = false;
        c.checkJoined = true;
    } else {
        if (given("output")) Fail(where + "\"output\" goes with merge");
        if (given("stdout") && !outCaptured) Fail(where + "stdout is not captured where it goes");
        // With an uncaptured destination the check is turned off; otherwise the default
        // expectation of empty output would be compared with something that was never collected.
        c.checkOut = outCaptured;
    }
    if (c.status && c.signal) Fail(where + "give a status or a signal, not both");
    // Zero is filled in just when no signal is expected, so a case that expects a signal keeps an
    // empty status.
    if (!c.signal) c.status = c.status.value_or(0);
}

// The name must be in the table: the result of the search is dereferenced without a test for the
// end. It returns a reference into kKeys, so addresses can be compared, as ReadCase does to skip
// the name.
const Key &KeyNamed(std::string_view name) {
    return *std::find_if(std::begin(kKeys), std::end(kKeys), [name](const Key &k) { return name == k.name; });
}

// One case object; "programs" makes one case per program.
std::vector<Case> ReadCase(const json &j, const std::string &source, bool compilePatterns) {
    if (!j.is_object()) Fail("a case must be an object");
    // Unknown keys are refused before anything is read, so a misspelt key shows up as itself and
    // not as a missing value. The loop below goes through kKeys and would pass over such a key in
    // silence.
    for (const auto &item : j.items()) {
        const std::string &key = item.key();
        if (std::none_of(std::begin(kKeys), std::end(kKeys), [&key](const Key &k) { return key == k.name; }))
            Fail(j.value("name", json("")).dump() + ": unknown key \"" + key + "\"");
    }
    if (!j.contains("name")) Fail("a case needs a \"name\"");
    // Equal means both or neither, and both situations are errors.
    if (j.contains("program") == j.contains("programs")) Fail(j["name"].dump() + ": give either \"program\" or \"programs\"");

    Reading r;
    r.c.source = source;
    r.compilePatterns = compilePatterns;
    KeyNamed("name").read(r, j["name"], "name");  // first, so that every later message names the case
    const std::string where = r.c.name + ": ";
    for (const Key &k : kKeys) {  // each key on its own, in any order; what follows from several, after
        if (!j.contains(k.name)) continue;
        // Recorded under the table's own name for Finish, whatever value the key holds.
        r.given.insert(k.name);
        if (&k != &KeyNamed("name")) k.read(r, j[k.name], where + k.name);
    }
    Finish(r, where);

    std::vector<Case> out;
    // The case is complete and checked by now, so each program gets a full copy that differs in
    // `program` alone. A case with "programs": ["echo-01", "echo-02"] returns two Case values with
    // the same name.
    for (const auto &p : r.programs) {
        if (!IsProgramName(p)) Fail(where + "program \"" + p + "\" is not a program name");
        out.push_back(r.c);
        out.back().program = p;
    }
    return out;
}

// The programs a case object names ("programs", else "program"), as far as
// they are strings.
std::vector<std::string> ProgramsOf(const json &c) {
    std::vector<std::string> out;
    // A missing "program" becomes a list holding null, which the string test below drops, so the
    // result is then empty. `c` must be an object: `value` throws on any other JSON type.
    const json programs = c.contains("programs") ? c["programs"] : json::array({c.value("program", json())});
    if (!programs.is_array()) return out;
    for (const auto &p : programs)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

// Whether a case object (a table's row merged with what the table shares)
// may be one of the cases `only` names: by its name and its programs where
// it gives them rightly, so that a case that cannot be read still is.
bool Selected(const json &c, const CaseNames *only) {
    if (only == nullptr) return true;
    const auto name = c.find("name");
    // A missing or non-string name counts as matching any name. That keeps a malformed case in
    // play, so that its error is reported even when just a few cases were asked for.
    const bool anyName = name == c.end() || !name->is_string();
    const std::vector<std::string> programs = ProgramsOf(c);
    // Errs on the side of yes: with no readable program, the name alone decides. A case for
    // several programs is accepted if one of them is asked for, and LoadItem drops the others
    // after reading it.
    return std::any_of(only->begin(), only->end(), [&](const auto &n) {
        return (anyName || n.second == *name) &&
               (programs.empty() || std::find(programs.begin(), programs.end(), n.first) != programs.end());
    });
}

// A table of cases: what its rows share, and the rows (those `wanted`
// accepts, with their places in the table), each a case of its own with what
// differs (a row's key replaces the shared one). The table may give the name
// its rows share, each row its own program.
std::vector<std::pair<std::size_t, json>> Rows(const json &item, const std::function<bool(const json &)> &wanted) {
    // An item without "rows" is a plain case and comes back as row 0, so LoadItem and
    // ExpandedCases treat both forms alike.
    if (!item.is_object() || !item.contains("rows")) {
        if (!wanted(item)) return {};
        return {{0, item}};
    }
    if (!item["rows"].is_array() || item["rows"].empty()) Fail("\"rows\" must be a list of cases");
    if (item["rows"].size() > limits::kRows) Fail("a table of " + TooMany(limits::kRows, "rows"));
    std::vector<std::pair<std::size_t, json>> rows;
    std::optional<json> shared;  // made once a row is wanted: most runs want one case
    for (std::size_t i = 0; i < item["rows"].size(); ++i) {
        const json &row = item["rows"][i];
        // A throw here loses the whole table, also the rows already collected, because LoadItem
        // catches it around the call. Faults within a row object are met later and cost that row
        // alone.
        if (!row.is_object()) Fail("a row must be an object");
        // Holds just the three keys that Selected looks at, with the row's value taking precedence
        // as in the real merge below. An unwanted row thus costs a small object and no copy of the
        // shared part.
        json identity = json::object();  // what names the row's cases, to choose it before it is built
        for (const char *key : {"name", "program", "programs"})
            if (row.contains(key) || item.contains(key)) identity[key] = row.contains(key) ? row[key] : item[key];
        if (!wanted(identity)) continue;
        if (!shared) {
            shared = json::object();
            for (const auto &[key, value] : item.items())
                if (key != "rows" && key != "comment") (*shared)[key] = value;  // the comment is about the whole table
        }
        // Keys are replaced whole, not merged inside: with a shared "env" of {"A": "1"} and a
        // row's "env" of {"B": "2"}, the row's case sets B alone.
        json c = *shared;
        for (const auto &[key, value] : row.items()) c[key] = value;
        // The place in the table goes along because skipped rows leave gaps, and line numbers and
        // repeated keys are looked up by the original place.
        rows.emplace_back(i, std::move(c));
    }
    return rows;
}

// A key given twice in one object, which JSON readers take the last of.
struct Duplicate {
    // The item is an index into Lines::items. npos serves for a plain case and for a table's
    // shared part, which DuplicateIn takes as touching every row of the item.
    std::size_t item = 0, row = 0;  // where: an item of "cases", and its row (npos: the item itself)
    int line = 0;
    std::string key;
};

// The line on which each item of "cases" begins, and each row of a table,
// and the keys given twice (the text is known to be JSON). Throws on
// nesting deeper than limits::kDepth, or a key given twice outside the cases.
struct Lines {
    // `items` and `rows` grow together, one entry of `rows` for each item; a plain case has an
    // empty one. DuplicateIn and LineOf use the indexes of the "cases" list in the file.
    std::vector<int> items;
    std::vector<std::vector<int>> rows;
    std::vector<Duplicate> duplicates;
};

// A key as JSON reads it: its escapes undone.
std::string KeyText(const std::string &raw) {
    if (raw.find('\\') == std::string::npos) return raw;
    try {
        return json::parse("\"" + raw + "\"").get<std::string>();
    } catch (const std::exception &) {
        return raw;
    }
}

// A small scanner over the raw text, needed because the parsed JSON keeps neither line numbers nor
// repeated keys. It follows strings and escapes so that brackets, colons and commas inside a
// string are not taken for structure, and it tracks nesting with two parallel stacks.
Lines ItemLines(const std::string &text) {
    Lines l;
    int line = 1;
    // `str` is the last string without its escape sequences, used for structure and messages;
    // `raw` is the same string with them, from which KeyText makes the key for comparison.
    std::string key, str, raw;
    bool inString = false, escaped = false;
    std::vector<std::string> open;  // for each open object or list, the key it is the value of
    std::vector<std::set<std::string>> keys;  // for each open object or list, the keys given in it so far
    for (const char c : text) {
        if (c == '\n') ++line;
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            else str += c;
            // After the closing quote `inString` is already false, so the quote is not added;
            // backslashes and escaped characters are.
            if (inString) raw += c;
            continue;
        }
        if (c == '"') {
            inString = true;
            str.clear();
            raw.clear();
        } else if (c == ':') {
            // In JSON a colon outside a string follows a key, so the last string read is that key.
            // It is kept until a comma or an opening bracket, which stores it as the key of the
            // new level.
            key = str;
            if (!keys.empty() && !keys.back().insert(KeyText(raw)).second) {
                // The stack reads: "" for the top object, "cases" for the list, "" for the item.
                // Three levels or more with "cases" second means the key lies within an item.
                // There the repeat is recorded and breaks one case; elsewhere, such as a second
                // "cases", it rejects the file, since the item numbers could no longer be matched
                // to the parsed list.
                const bool inCases = open.size() >= 3 && open[1] == "cases";
                if (!inCases)
                    throw std::runtime_error("line " + std::to_string(line) + ": the key \"" + str + "\" is given twice");
                // Within a row the stack has "rows" as its fourth entry and the row as its fifth.
                // Keys nested deeper in the row count as the row's too.
                const bool inRow = open.size() >= 5 && open[3] == "rows" && !l.rows.back().empty();
                l.duplicates.push_back({l.items.size() - 1, inRow ? l.rows.back().size() - 1 : std::string::npos, line, str});
            }
        } else if (c == ',') {
            key.clear();
        } else if (c == '{' || c == '[') {
            const bool inCases = open.size() >= 2 && open[1] == "cases";
            // Tested before the push, so `open` still describes the surroundings: two levels mean
            // directly in the "cases" list, four with "rows" last mean directly in a table's rows.
            if (c == '{' && inCases && open.size() == 2) {
                l.items.push_back(line);
                l.rows.emplace_back();
            } else if (c == '{' && inCases && open.size() == 4 && open[3] == "rows") {
                l.rows.back().push_back(line);
            }
            open.push_back(key);
            keys.emplace_back();
            key.clear();
            // Thrown while scanning, before the text is parsed and before the recursive readers
            // such as AppendBytes and MostBytes can go as deep as the text does.
            if (open.size() > limits::kDepth)
                throw std::runtime_error("line " + std::to_string(line) + ": " + TooMany(limits::kDepth, "levels of nesting"));
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
            keys.pop_back();
        }
    }
    return l;
}

// A key given twice in the item `item` of "cases" (in the row `row` of it,
// or in what the table shares), or nothing.
const Duplicate *DuplicateIn(const Lines &lines, std::size_t item, std::size_t row) {
    // For a plain case callers pass npos as the row, which matches the value recorded for it. The
    // pointer leads into `lines` and is valid as long as that is unchanged.
    for (const auto &d : lines.duplicates)
        if (d.item == item && (d.row == row || d.row == std::string::npos)) return &d;
    return nullptr;
}

// Falls back in steps: a row without a line of its own gets the line of its table, and an item
// that the scan did not record gets 0.
int LineOf(const Lines &lines, std::size_t item, std::size_t row, bool isTable) {
    if (item >= lines.items.size()) return 0;
    if (!isTable) return lines.items[item];
    return row < lines.rows[item].size() ? lines.rows[item][row] : lines.items[item];
}

// The programs a case that cannot be read still names, and its name, or
// nothing when it names no program or no valid name.
std::vector<std::pair<std::string, std::string>> Named(const json &c) {
    // Unlike ReadCase it never fails on a bad field; it leaves out what it can't use. LoadItem
    // files a broken case under these pairs, so a request for that case by name can learn why it
    // is not there.
    std::vector<std::pair<std::string, std::string>> out;
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) return out;
    const std::string name = c["name"].get<std::string>();
    if (!IsIdentifier(name)) return out;
    for (const auto &p : ProgramsOf(c))
        if (IsProgramName(p)) out.emplace_back(p, name);
    return out;
}

}  // namespace

// Cuts a final dash and number: "echo-01" gives "echo" and "a-b-12" gives "a-b". Names without
// such an ending, like "echo", "echo-" or "a-b", come back whole. FileOf uses the result to find
// the case file.
std::string Family(const std::string &program) {
    const auto dash = program.find_last_of('-');
    if (dash == std::string::npos || dash + 1 == program.size() ||
        program.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return program;
    return program.substr(0, dash);
}

// Hands the bytes to `sink` in order and in parts, so a large repeat is never held whole. The
// views are good just during the call: some point into local strings, so a sink that keeps bytes
// must copy them. With an empty `work` or `pid` the token itself is written.
void Bytes::Write(const std::string &work, const std::string &pid,
                  const std::function<void(std::string_view)> &sink) const {
    for (const Piece &p : pieces_) {
        switch (p.kind) {
            case Piece::Kind::Literal: sink(p.literal); break;
            case Piece::Kind::Work: sink(work.empty() ? kWorkToken : work); break;
            case Piece::Kind::Pid: sink(pid.empty() ? kPidToken : pid); break;
            case Piece::Kind::Repeat: {
                // The unit may hold tokens and repeats of its own, so it is resolved once here and
                // the finished bytes are then repeated.
                const std::string unit = p.unit->For(work, pid);
                // Leaves before the division by the unit's size.
                if (unit.empty()) break;
                // The unit as many times as fit in about 64 KiB, handed on as often as it takes.
                const std::size_t per = std::max<std::size_t>(1, 65536 / unit.size());
                // A 3-byte unit with a count of 50000: `per` is 65536 / 3 = 21845, so `part` holds
                // 65535 bytes. The sink gets 21845, 21845 and then 6310 units, the last as a
                // prefix of `part`. A unit above 65536 bytes has `per` at 1 and goes out singly.
                std::string part;
                part.reserve(std::min(per, p.count) * unit.size());
                for (std::size_t i = 0; i < std::min(per, p.count); ++i) part += unit;
                for (std::size_t left = p.count; left > 0;) {
                    const std::size_t n = std::min(per, left);
                    sink(std::string_view(part).substr(0, n * unit.size()));
                    left -= n;
                }
                break;
            }
        }
    }
}

std::string Bytes::For(const std::string &work, const std::string &pid) const {
    std::string s;
    // The size is worked out first so that the string is allocated once; this relies on Size and
    // Write treating each kind of piece alike.
    s.reserve(Size(work, pid));
    Write(work, pid, [&s](std::string_view part) { s.append(part); });
    return s;
}

// Must mirror Write, including the token's own length when `work` or `pid` is empty. A repeat is a
// multiplication, so no bytes are built to be counted.
std::size_t Bytes::Size(const std::string &work, const std::string &pid) const {
    std::size_t n = 0;
    for (const Piece &p : pieces_) {
        switch (p.kind) {
            case Piece::Kind::Literal: n += p.literal.size(); break;
            case Piece::Kind::Work: n += work.empty() ? std::strlen(kWorkToken) : work.size(); break;
            case Piece::Kind::Pid: n += pid.empty() ? std::strlen(kPidToken) : pid.size(); break;
            case Piece::Kind::Repeat: n += p.count * p.unit->Size(work, pid); break;
        }
    }
    return n;
}

// Looks within single literals, so text that spans two pieces or two rounds of a repeat is not
// found, nor is anything that a token will turn into. For one byte, such as kNul, a literal can't
// be straddled.
bool Bytes::Holds(std::string_view text) const {
    return std::any_of(pieces_.begin(), pieces_.end(), [text](const Piece &p) {
        return (p.kind == Piece::Kind::Literal && p.literal.find(text) != std::string::npos) ||
               (p.kind == Piece::Kind::Repeat && p.unit->Holds(text));
    });
}

// Tells whether the bytes depend on the process number, which has to be known before they can be
// written in full. Repeated units are searched too.
bool Bytes::NamesPid() const {
    return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece &p) {
        return p.kind == Piece::Kind::Pid || (p.kind == Piece::Kind::Repeat && p.unit->NamesPid());
    });
}

// Patterns are RE2's: matched in time linear in the text, without
// recursion, so that no pattern and no output can make a check crash or run
// on. Bytes are Latin-1 characters, so that `.` and a class match one byte
// whatever the bytes are, as they do in a pattern written for bytes.
namespace {
RE2::Options PatternOptions() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    // Errors reach the caller through `error()`, so RE2 need not also print them to standard
    // error.
    o.set_log_errors(false);
    return o;
}
}  // namespace

// An empty result means the pattern is usable. It builds the pattern with the same options as
// Matches, so both accept the same patterns.
std::string PatternError(const std::string &pattern) {
    if (pattern.size() > limits::kPattern) return TooMany(limits::kPattern, "bytes");
    const RE2 re(pattern, PatternOptions());
    return re.ok() ? "" : re.error();
}

bool Matches(const std::string &pattern, std::string_view text, std::string &error) {
    // Cleared first, because false has two meanings: with `error` empty the text did not match,
    // with `error` set the pattern could not be used.
    error.clear();
    if (pattern.size() > limits::kPattern) {
        error = TooMany(limits::kPattern, "bytes");
        return false;
    }
    const RE2 re(pattern, PatternOptions());
    if (!re.ok()) {
        error = re.error();
        return false;
    }
    // The whole text must match, not a part of it: "ab" does not match "xab" or "ab" followed by a
    // newline. With these options `.` does not match a newline unless the pattern turns that on
    // with (?s).
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

// The texts of kKeys go into the Markdown as they are, so a `|` in a meaning would split its row.
// The extra blank is added just for a non-empty default, to keep empty cells even.
std::string KeyTable() {
    std::string t = "| key | meaning | default |\n|---|---|---|\n";
    for (const Key &k : kKeys)
        t += std::string("| `") + k.name + "` | " + k.meaning + " |" + (*k.fallback ? " " : "") + k.fallback + " |\n";
    return t;
}

std::vector<fs::path> CaseFiles(const std::string &path, std::vector<std::string> &errors) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A path to a file is taken whatever its extension; the .json filter applies to a folder's
    // entries.
    if (fs::is_regular_file(path, ec)) return {fs::path(path)};
    for (const auto &entry : fs::directory_iterator(path, ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    // The folder iterator sets `ec` anew, so what the file test left there is not reported. On
    // failure the loop had nothing to go through and the list is empty.
    if (ec) errors.push_back("cannot read the case folder " + path + ": " + ec.message());
    // A folder yields its entries in no set order. Sorting fixes the order of the cases, and also
    // which of two cases with the same name, in different files, is reported as the second.
    std::sort(files.begin(), files.end());
    return files;
}

// Goes by the file name without its extension, so "echo-01" and "echo-02" both lead to
// "echo.json". An empty path means that no file fits.
fs::path FileOf(const std::string &program, const std::vector<fs::path> &files) {
    const std::string family = Family(program);
    for (const auto &f : files)
        if (f.stem() == family) return f;
    return {};
}


namespace {

// Reads one case file's text, lines and JSON; throws with the reason when it
// is no case file at all.
json ReadCaseFile(const fs::path &path, Lines &lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot be read");
    // One byte more than allowed is asked for: if it arrives, the file is too large, and no more
    // than that has been read. A shorter file ends the read early, and gcount tells how much came.
    std::string text(limits::kCaseFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limits::kCaseFile) throw std::runtime_error(TooMany(limits::kCaseFile, "bytes"));
    lines = ItemLines(text);  // before the JSON is made: it checks the nesting
    json doc = json::parse(text);
    // The shape is checked here once, so callers can index "cases" as a list without testing it.
    if (!doc.is_object() || !doc.contains("cases") || !doc["cases"].is_array())
        throw std::runtime_error("the top level is {\"cases\": [...]}");
    return doc;
}

// Reads one item of a case file (a case, or a table of them) into `into`;
// a row or case that cannot be read is broken, under its name if it has one.
void LoadItem(const json &item, std::size_t index, const Lines &lines, const fs::path &path,
              bool compilePatterns, const CaseNames *only, std::set<std::pair<std::string, std::string>> &seen,
              Loaded &into) {
    const std::string file = path.filename().string();
    const auto wanted = [only](const json &c) { return Selected(c, only); };
    std::vector<std::pair<std::size_t, json>> rows;
    // Apart from the loop below, since no single row can be blamed when the table itself can't be
    // expanded: the error goes to the item's line and to `unnamed`.
    try {
        rows = Rows(item, wanted);
    } catch (const std::exception &e) {
        into.errors.push_back(file + ":" + std::to_string(LineOf(lines, index, 0, false)) + ": " + e.what());
        into.unnamed.push_back(into.errors.back());
        return;
    }
    const bool isTable = item.is_object() && item.contains("rows");
    for (const auto &[row, c] : rows) {
        const int line = LineOf(lines, index, row, isTable);
        const std::string at = file + ":" + std::to_string(line) + ": ";
        try {
            // A repeated key fails the case before it is read, because the parsed JSON holds just
            // one of the two values. A repeat in a table's shared part fails each of its rows.
            if (const Duplicate *d = DuplicateIn(lines, index, isTable ? row : std::string::npos))
                Fail("line " + std::to_string(d->line) + ": the key \"" + d->key + "\" is given twice");
            // Elsewhere a row's key replaces the shared one, but the name may come from one side
            // alone. This has to look at the item and the row apart, as the merged `c` no longer
            // shows where the name came from.
            if (isTable && item.contains("name") && item["rows"][row].contains("name"))
                Fail(c["name"].dump() + ": the table names its rows " + item["name"].dump() + ", not the row");
            for (auto &k : ReadCase(c, file, compilePatterns)) {
                // Selected lets a case through if one of its programs was asked for; here the
                // others go. With `only` holding ("echo-01", "a"), a case "a" for echo-01 and
                // echo-02 yields the first alone.
                if (only != nullptr && !only->count({k.program, k.name})) continue;
                // `seen` lasts across the files of one Load, so the check also covers a name used
                // in two files and a program listed twice in one case. The first case stays
                // loaded.
                if (!seen.insert({k.program, k.name}).second)
                    Fail(k.name + ": a second case of " + k.program + " has this name");
                k.file = path.string();
                k.line = line;
                into.cases.push_back(std::move(k));
            }
        } catch (const std::exception &e) {
            into.errors.push_back(at + e.what());
            // The pairs that the failed case would have filled. With none, the error can't be tied
            // to a case, so it goes to `unnamed` instead.
            const auto named = Named(c);
            if (named.empty()) into.unnamed.push_back(into.errors.back());
            // A pair already in `seen` is not listed as broken: either it loaded, or it was listed
            // before. The insert also reserves the name, so a later case with the same program and
            // name is an error and does not quietly take the broken one's place.
            for (const auto &[program, name] : named)
                if ((only == nullptr || only->count({program, name})) && seen.insert({program, name}).second)
                    into.broken.push_back({file, path.string(), line, program, name, e.what()});
        }
    }
}

}  // namespace

Loaded Load(const std::vector<fs::path> &files, bool compilePatterns, const CaseNames *only) {
    Loaded loaded;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto &path : files) {
        const std::string file = path.filename().string();
        Lines lines;
        json doc;
        try {
            doc = ReadCaseFile(path, lines);
        } catch (const std::exception &e) {
            // An unreadable file is noted in two lists, with its full path in one and its bare
            // name in the other, and the loop goes on with the next file.
            loaded.unreadable.push_back(path.string() + ": " + e.what());
            loaded.errors.push_back(file + ": " + e.what());
            continue;
        }
        // An unknown key at the top is an error but does not stop the file: its cases are still
        // loaded below.
        for (const auto &[key, value] : doc.items())
            if (key != "cases" && key != "comment") {
                loaded.errors.push_back(file + ": unknown top-level key \"" + key + "\"");
                loaded.unnamed.push_back(loaded.errors.back());
            }
        for (std::size_t i = 0; i < doc["cases"].size(); ++i)
            LoadItem(doc["cases"][i], i, lines, path, compilePatterns, only, seen, loaded);
    }
    return loaded;
}

// Every case as written, for the tools that read cases: a table's rows
// merged with what the table shares, a case of several programs one case a
// program, each with the file and line it is at. Only the runner expands the
// case format; the others read this.
std::string ExpandedCases(const std::vector<fs::path> &files) {
    json out = json::array();
    for (const auto &path : files) {
        Lines lines;
        // Nothing is caught here: an unreadable file or a malformed table throws to the caller and
        // gives no output at all, where Load would note it and go on. The cases are not checked by
        // ReadCase either.
        const json doc = ReadCaseFile(path, lines);
        for (std::size_t i = 0; i < doc["cases"].size(); ++i) {
            const json &item = doc["cases"][i];
            const bool isTable = item.is_object() && item.contains("rows");
            for (const auto &[row, c] : Rows(item, [](const json &) { return true; })) {
                // A case that names no program yields no entry.
                for (const auto &program : ProgramsOf(c)) {
                    json one = c;
                    // Each entry names exactly one program, so the list gives way to the single
                    // key; erasing a key that is absent does nothing.
                    one.erase("programs");
                    one["program"] = program;
                    out.push_back({{"program", program}, {"name", c.value("name", "")}, {"file", path.string()},
                                   {"line", LineOf(lines, i, row, isTable)}, {"case", std::move(one)}});
                }
            }
        }
    }
    return json{{"cases", std::move(out)}}.dump() + "\n";
}

std::vector<Case> LoadCases(const std::vector<fs::path> &files, bool compilePatterns, std::vector<std::string> &errors,
                            const CaseNames *only) {
    // A thin layer over Load for callers that need just the cases and the messages. Nothing is
    // lost by dropping the other lists, since each of their entries also has a line in `errors`.
    // New errors are added after those the caller already has.
    Loaded loaded = Load(files, compilePatterns, only);
    errors.insert(errors.end(), loaded.errors.begin(), loaded.errors.end());
    // The move is spelt out because a member of a local object is otherwise copied on return.
    return std::move(loaded.cases);
}

}  // namespace clicorpus
