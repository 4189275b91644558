// Judging what a case's program did against what the case expects.
#pragma once

#include <string>
#include <vector>

#include "case.hpp"
#include "execute.hpp"

namespace clicorpus {

// Bytes as a C-like literal: printable ASCII as is, the rest escaped.
std::string Escape(const std::string &bytes);

// How the program ended, in words.
std::string Describe(const Outcome &o);

// Every way in which the outcome misses the case, each a message naming the
// case; empty when the case passed. Property checks run in `box`. Every
// time limit is multiplied by `timeoutScale`.
std::vector<std::string> Judge(const Case &c, const Outcome &o, const Sandbox &box, double timeoutScale);

}  // namespace clicorpus
