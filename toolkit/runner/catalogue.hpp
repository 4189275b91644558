// The catalogue of programs (data/catalogue.json): what each program reads,
// writes and starts, whether it ends and whether its output varies, and a
// typical case of its own. Read here, and checked against the cases.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "case.hpp"

namespace clicorpus {

struct Program {
    std::string name, family, folder, source;
    bool readsArgs = false, readsFile = false, readsStdin = false, readsStdout = false;
    std::vector<std::string> readsEnv;
    std::vector<std::string> writes;
    bool startsShell = false;
    std::vector<std::string> startsPrograms;
    bool ends = true;
    std::vector<std::string> varies;  // pid, address, random, temporary-name, time, order
    bool prompts = false;
    std::optional<std::string> topic;
    std::string typical;  // the name of one of its cases
    // forks-without-exec, replaces-itself, leaves-children, relative-path, path-lookup
    std::vector<std::string> shape;
    std::vector<std::string> libcEnv;  // variables the C library reads for it: PATH, POSIXLY_CORRECT, TMPDIR
    // argv0, stdout-kind, joined-streams, rounding, wrap32
    std::vector<std::string> outputDepends;
    std::vector<std::string> helpers;  // its own functions besides main

    bool startsNothing() const { return !startsShell && startsPrograms.empty(); }
};

// Reads the catalogue; problems are appended to `errors`.
std::vector<Program> LoadCatalogue(const std::filesystem::path &file, std::vector<std::string> &errors);

// Every place where an entry's traits contradict the cases: a typical case
// that is missing or injects faults; a program said to start nothing with a
// case that puts stubs on PATH for what it starts; one said not to use the
// shell with a case that makes `system` fail; one said never to end with no
// case that ends it (a signal, or standard output closed early); one said
// to give the same output on every run with a case that expects its process
// id; one that announces a topic whose typical case does not show it; one
// that reads standard input or prompts with no case that gives it input; one
// whose output names argv[0] with no case that shows it, or said not to
// name it with a case that does; one whose output depends on what standard
// output is, or on the two streams being joined, with no case that shows
// it (a terminal or file; joined streams).
std::vector<std::string> Contradictions(const std::vector<Program> &catalogue, const std::vector<Case> &cases);

// The CTest labels of a program: its family and its traits.
std::vector<std::string> Labels(const Program &p);

}  // namespace clicorpus
