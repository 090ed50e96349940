// hpfs-undelete: lists the deleted files and directories of an HPFS volume
// and brings them back.
//
//   hpfs-undelete [-l] [--partition N] IMAGE
//   hpfs-undelete (-f N[,N...] | --name PATTERN | -a)... [-n] [-u FILE] [--partition N] IMAGE
//   hpfs-undelete --apply-undo FILE [IMAGE]
//
// The command line is parsed in undelete/options.cpp, the work done in
// undelete/session.cpp and undelete/run.cpp. Exit status: 0 everything
// asked for came back, 1 some did not, 2 usage, 8 the volume could not be
// read.
#include <clocale>
#include <cstdio>
#include <string>

#include "cmdline/options.h"
#include "platform/standard_streams.h"
#include "undelete/options.h"
#include "undelete/session.h"

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    // --name folds the case of letters outside ASCII as the user's locale
    // knows them (names are shown and matched in UTF-8).
    std::setlocale(LC_CTYPE, "");
    undelete::Command command;
    std::string why;
    if (undelete::ParseCommand(argc, argv, &command, &why) != 0) {
        std::fprintf(stderr, "hpfs-undelete: %s\nTry 'hpfs-undelete --help' for more information.\n", why.c_str());
        return undelete::kExitUsage;
    }
    if (command.action == undelete::Command::Action::Help) {
        std::printf("%s", undelete::Usage().c_str());
        return 0;
    }
    if (command.action == undelete::Command::Action::Version) {
        std::printf("hpfs-undelete %s\n", cmdline::kVersion);
        return 0;
    }
    int rc = undelete::Run(command, stdout, stderr);
    if (std::fflush(stdout) != 0 && rc == 0) rc = undelete::kExitSomeNot;
    return rc;
}
