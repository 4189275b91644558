// Runs one case's program in a fresh folder and collects what it did.
#pragma once

#include <string>
#include <vector>

#include "case.hpp"

namespace clicorpus {

struct Options {
    std::string binDir;                // folder of the programs under test
    std::vector<std::string> wrapper;  // command words put before every program run
    std::string faultLibrary;          // preloaded for cases that inject faults
    double timeoutScale = 1.0;         // multiplies every case's timeout
    bool keep = false;                 // keep the working folders for inspection
};

struct Outcome {
    std::string out;  // standard output, or both streams when merged
    std::string err;
    bool timedOut = false;
    bool exited = false;
    int status = -1;  // exit status when exited
    int signal = 0;   // terminating signal otherwise
    std::string work;   // the case's working folder (gone unless kept)
    long pid = 0;       // process id of the program (or of its wrapper)
    std::vector<std::pair<std::string, std::optional<std::string>>> filesAfter;  // content, nullopt if absent
    std::string setupError;  // set when the case could not be started
    std::string unwrapped;   // why the program ran without the wrapper, if it did
};

Outcome Execute(const Case &c, const Options &options);

}  // namespace clicorpus
