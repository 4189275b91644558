// Reproducing a case by hand: what a failure report ends with, and a
// self-contained shell script that runs the case as the runner does.
#pragma once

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

// A /bin/sh script that lays out the case's files in a fresh folder, runs
// the program of `bin` (or the folder given as the script's argument) as
// the runner does, compares what it did with what the case expects, says
// PASS or FAIL and exits with 0 or 1.
std::string Script(const Case &c, const Options &options);

}  // namespace clicorpus
