// Reproducing a case by hand: what a failure report ends with, and a
// self-contained shell script that runs the case as the runner does.
#pragma once

#include <filesystem>
#include <string>

#include "case.hpp"
#include "execute.hpp"

namespace clicorpus {

// The words as one shell command line, each quoted where it needs it.
std::string ShellQuote(const std::string &word);

// How the case ran: the command line (wrapper included), the working
// folder's files, the changes to the environment, and where standard input
// came from and output went.
std::string HowItRan(const Case &c, const Outcome &o);

// The exit status of a script for a case that needs a terminal.
inline constexpr int kNeedsTerminal = 3;

// A /bin/sh script that lays out the case's files in a fresh folder, runs
// the program of `bin` (or the folder given as the script's argument) as
// the runner does, and has `runner` judge what it did (--judge): it says
// PASS or what differs, and exits with 0, 1 (it differs) or 2 (it could not
// run). A case that needs a terminal gets a script that says so and exits
// with kNeedsTerminal.
std::string Script(const Case &c, const Options &options, const std::string &runner);

// With --keep: what the program did, beside its working folder in `root`:
// stdout and stderr (where they were captured through a pipe or terminal),
// status ("exit N", "signal N" or "timeout", then "pid N" and, with
// stdin_read, "unread N"), and stdin (the bytes a pipe was fed).
void KeepCaptured(const Case &c, const Outcome &o, const std::filesystem::path &root);

// What a program did, as a script or --keep left it in `root`, read back
// to be judged. Throws std::runtime_error when it cannot be read.
Outcome Captured(const Case &c, const std::filesystem::path &root);

}  // namespace clicorpus
