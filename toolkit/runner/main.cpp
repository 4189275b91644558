// The reference-case runner: every case becomes one GoogleTest test, run
// against the programs of one build. This file wires the parts (runner.hpp):
// parse the options, check what the run is given, choose and register the
// cases and the corpus-wide checks, then run them.

#include <fcntl.h>
#include <signal.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "runner.hpp"

int main(int argc, char **argv) {
    using namespace clicorpus;
    // Descriptors 0 to 2 stay taken, so that no pipe the runner makes lands
    // on one of them (see Spawn).
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
    ::signal(SIGPIPE, SIG_IGN);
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
    static const Settings settings = ParseArguments(argc, argv);

    std::vector<std::string> folderErrors;
    const std::vector<fs::path> files = CaseFiles(settings.cases, folderErrors);
    CheckFolders(settings, files, folderErrors);
    CheckWrapper(settings);
    if (!settings.show.empty()) Show(settings, files);
    if (settings.exportCases) ExportCases(files);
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

