/*
 * Compares the recorded outcome of a run with its case and words each mismatch as a message. Judge
 * is the entry point: a timeout ends the judging at once, otherwise it collects misses from the
 * exit, the streams, unread input and files left behind. Texts go through Check, which picks a
 * comparison by the kind of expectation; a Shell one starts a further process in the sandbox, so
 * the sandbox must still exist when Judge is called. An empty string from Check or its helpers
 * means accepted. Escape makes the quoted bytes printable.
 */
#include "check.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

// POSIX leaves it to the program to declare this variable; ShellCheck copies the environment from
// it.
extern char **environ;

namespace clicorpus {

namespace {

// How long a property check may take, in seconds (before scaling).
constexpr double kCheckTimeout = 10;

// %g drops trailing zeros, so 10.0 prints as "10 s" and 2.5 as "2.5 s".
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// Shows both texts around their first difference, with a marker under it.
std::string Difference(const std::string &expected, const std::string &actual) {
    // When one text is the start of the other, this stops at the shorter one's length, and the
    // difference is the missing or extra tail.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Up to 60 bytes of context precede the difference. For one at byte 100 the window starts at
    // 40 and covers bytes 40 to 199 of each text.
    const std::size_t from = at > 60 ? at - 60 : 0;
    auto window = [from](const std::string &s) {
        const std::string w = s.substr(std::min(from, s.size()), 160);
        return (from > 0 ? "..." : "") + Escape(w) + (from + 160 < s.size() ? "..." : "");
    };
    // The marker is placed by the printed width of what precedes the difference, so this must be
    // built just as window builds its text: a newline takes two columns, and a leading "..." takes
    // three.
    const std::string lead = (from > 0 ? "..." : "") + Escape(expected.substr(from, at - from));
    return "  first difference at byte " + std::to_string(at) + " (expected " + std::to_string(expected.size()) +
           " bytes, got " + std::to_string(actual.size()) + ")\n" + "  expected: \"" + window(expected) + "\"\n" +
           "  actual:   \"" + window(actual) + "\"\n" + "             " + std::string(lead.size(), ' ') + "^\n";
}

// Runs `script` with /bin/sh in the case's folder, `text` on its standard
// input and PID set to the program's process id; TMPDIR points into the
// case's folder too. Returns "" when the script accepts the text (exits 0),
// else what it said.
std::string ShellCheck(const std::string &script, const std::string &text, long pid, const Sandbox &box,
                       double timeout) {
    // Checks of the same case share this folder; create_directory accepts one that already exists.
    const std::string tmp = box.at("check").string();
    std::filesystem::create_directory(tmp);
    SpawnRequest request;
    request.exe = "/bin/sh";
    request.argv = {"sh", "-c", script};
    // Inherited PID and TMPDIR are left out so that the values added below are the only ones the
    // script can see.
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "PID=", 4) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) request.env.emplace_back(*e);
    request.env.push_back("PID=" + std::to_string(pid));
    request.env.push_back("TMPDIR=" + tmp);
    request.dir = tmp;

    Ending e;
    try {
        e = RunJoined(std::move(request), text, timeout);
    } catch (const SetupError &error) {
        // A check that could not be started counts as a miss, never as acceptance.
        return std::string("  ") + error.what() + "\n";
    }
    // The exit status means something only after a normal exit, so WIFEXITED is tested before it
    // is read. A script killed by a signal rejects the text.
    if (!e.timedOut && WIFEXITED(e.waitStatus) && WEXITSTATUS(e.waitStatus) == 0) return "";
    const std::string verdict = e.timedOut ? "  the check did not end within " + Seconds(timeout) + ": "
                                           : "  rejected by the check: ";
    return verdict + script + "\n  which said: \"" + Escape(e.out) + "\"\n  actual: \"" + Escape(text) + "\"\n";
}

// Empty when `actual` meets the expectation, else a description of the miss.
std::string Check(const Expectation &e, const std::string &actual, const Outcome &o, const Sandbox &box,
                  double timeoutScale) {
    // The last case compares bytes after the run's own folder and process id have replaced their
    // tokens, so an expected "${PID}" matches the number this run had.
    switch (e.kind) {
        case Expectation::Kind::Any: return "";
        case Expectation::Kind::Regex: {
            std::string error;
            // Matches returns false both for a text that does not match and for a pattern it
            // cannot judge; only the error text tells them apart.
            if (Matches(e.pattern, actual, error)) return "";
            if (!error.empty()) return "  bad regular expression /" + e.pattern + "/: " + error + "\n";
            return "  does not match /" + e.pattern + "/\n  actual: \"" + Escape(actual) + "\"\n";
        }
        case Expectation::Kind::Shell: return ShellCheck(e.pattern, actual, o.pid, box, kCheckTimeout * timeoutScale);
        case Expectation::Kind::Exact: {
            const std::string expected = e.data.For(o.work, std::to_string(o.pid));
            return expected == actual ? "" : Difference(expected, actual);
        }
    }
    return "";
}

}  // namespace

std::string Escape(const std::string &bytes) {
    std::string s;
    for (const char c : bytes) {
        // Where char is signed, byte 0xe9 would be negative and print as \xffffffe9, cut off by
        // the small buffer; as unsigned it gives \xe9.
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '\n': s += "\\n"; break;
            case '\t': s += "\\t"; break;
            case '\r': s += "\\r"; break;
            case '\\': s += "\\\\"; break;
            case '"': s += "\\\""; break;
            default:
                if (b >= 0x20 && b < 0x7f) {
                    s += static_cast<char>(b);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", b);
                    s += hex;
                }
        }
    }
    return s;
}

std::string Describe(const Outcome &o) {
    // Tested first because a program killed for running too long also ended by a signal, which
    // would hide the real reason.
    if (o.timedOut) return "timed out (killed)";
    if (o.exited) return "exit status " + std::to_string(o.status);
    return "signal " + std::to_string(o.signal) + " (" + strsignal(o.signal) + ")";
}

std::vector<std::string> Judge(const Case &c, const Outcome &o, const Sandbox &box, double timeoutScale) {
    const std::string where = "(" + c.source + ", " + c.program + " / " + c.name + ")";
    // Output of a killed program is incomplete, so comparing it would only add misleading misses.
    // The timeout is the sole message, with the output so far to help.
    if (o.timedOut)
        return {where + " no end within " + Seconds(c.timeout * timeoutScale) + "; output so far:\n" +
                "  stdout: \"" + Escape(o.out) + "\"\n  stderr: \"" + Escape(o.err) + "\""};
    // From here on misses add up, so one run reports every mismatch at once.
    std::vector<std::string> misses;
    for (const auto &what : o.cut)
        misses.push_back(where + " " + what + ": more than " + std::to_string(limits::kOutput) +
                         " bytes (the runner's limit); the rest was not kept");
    // A case that sets neither signal nor status accepts any ending. If it expects status 0 and
    // the program dies of signal 11, the status check fails because the program did not exit, and
    // the message names the signal.
    if (c.signal && (o.exited || o.signal != *c.signal))
        misses.push_back(where + " expected signal " + std::to_string(*c.signal) + ", got " + Describe(o));
    if (c.status && (!o.exited || o.status != *c.status))
        misses.push_back(where + " expected exit status " + std::to_string(*c.status) + ", got " + Describe(o));
    auto check = [&](bool wanted, const Expectation &e, const std::string &actual, const std::string &what) {
        if (!wanted) return;
        const std::string miss = Check(e, actual, o, box, timeoutScale);
        if (!miss.empty()) misses.push_back(where + " " + what + ":\n" + miss);
    };
    // The joined text is judged from o.out, the same field as plain standard output; the case's
    // flags decide which comparisons apply.
    check(c.checkJoined, c.joined, o.out, "standard output and error, joined");
    check(c.checkOut, c.out, o.out, "standard output");
    check(c.checkErr, c.err, o.err, "standard error");
    // An absent count is taken as nothing unread, so the dereference below happens only when a
    // value is there.
    if (c.readAllInput && o.unread.value_or(0) > 0)
        misses.push_back(where + " standard input: " + std::to_string(*o.unread) +
                         " bytes left unread; the program must read it to its end");
    // The outcome must hold one entry for each expected file, in the same order, since the two
    // lists are paired by index without a bounds check. A file expected to be absent and indeed
    // absent passes without a message.
    for (std::size_t i = 0; i < c.filesAfter.size(); ++i) {
        const auto &[path, expected] = c.filesAfter[i];
        const auto &actual = o.filesAfter[i];
        if (!expected && actual) misses.push_back(where + " file " + path + " should not exist");
        else if (expected && !actual) misses.push_back(where + " file " + path + " was not left behind");
        else if (expected) check(true, *expected, *actual, "file " + path);
    }
    return misses;
}

}  // namespace clicorpus
