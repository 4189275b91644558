// The reference-case runner: every case becomes one GoogleTest test, run
// against the programs of one build. This file wires the parts (runner.hpp):
// parse the options, check what the run is given, choose and register the
// cases and the corpus-wide checks, then run them.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runner.hpp"

namespace {

// On SIGTERM, SIGINT or SIGHUP the runner ends every process group it
// started, removes its temporary folders (unless --keep) and exits with
// 128 + the signal. The signals are blocked in every thread, so that one
// thread waits for them; programs start with none blocked (see Spawn).
void WatchSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        int sig = 0;
        while (::sigwait(&stops, &sig) != 0) {
        }
        clicorpus::EndEverything();
        const std::string line = std::string("clicorpus-cases: stopped by SIG") + ::sigabbrev_np(sig) +
                                 ", its programs ended\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(128 + sig);
    }).detach();
}

}  // namespace

int main(int argc, char **argv) {
    using namespace clicorpus;
    // Descriptors 0 to 2 stay taken, so that no pipe the runner makes lands
    // on one of them (see Spawn).
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    ::signal(SIGPIPE, SIG_IGN);
    WatchSignals();
    if (AsksForHelp(argc, argv)) {
        PrintUsage(stdout, argv[0]);
        std::printf("\nGoogleTest's flags:\n");
        std::fflush(stdout);
        testing::InitGoogleTest(&argc, argv);  // prints its own
        return 0;
    }
    std::vector<std::string> filters;
    RewriteFilter(argc, argv, filters);
    testing::InitGoogleTest(&argc, argv);
    static Settings settings = ParseArguments(argc, argv);
    CheckFaults(settings);

    std::vector<std::string> folderErrors;
    const std::vector<fs::path> files = CaseFiles(settings.cases, folderErrors);
    if (settings.exportCases) {  // reads the case files alone: no programs needed
        CheckCaseFiles(settings, files, folderErrors);
        ExportCases(files);
    }
    CheckFolders(settings, files, folderErrors);
    CheckWrapper(settings);
    if (!settings.show.empty()) Show(settings, files);
    if (!settings.judge.empty()) JudgeCaptured(settings, files);
    static const Scope scope = MakeScope(settings, files);
    RegisterCorpusTests(files, folderErrors, settings, scope);
    RegisterCatalogueTests(settings, files, scope);
    static Registered registered;
    RegisterCases(settings, scope, files, registered);
    if (settings.floor) Floor(registered, settings.options);
    RunAhead(registered, settings.options);
    const int status = RUN_ALL_TESTS();
    registered.ahead.reset();
    return status;
}

