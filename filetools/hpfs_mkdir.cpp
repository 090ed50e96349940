// hpfs-mkdir: makes directories in an HPFS image without mounting it.
//
//   hpfs-mkdir [-p] [-n] [--undo FILE] [--partition N] IMAGE DIR...
//
// -p makes the missing parents too and takes an existing directory as done.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filetools/common.h"
#include "platform/doscalls.h"
#include "platform/standard_streams.h"
#include "readtools/options.h"

namespace {

constexpr char kProgram[] = "hpfs-mkdir";

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-p] [--partition N] IMAGE DIR...\n"
                 "Make directories in an HPFS image or device.\n\n"
                 "  -p, --parents     make missing parent directories too; no error if DIR exists\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "%s"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "DIR separates names with / or \\ and ignores case.\n",
                 kProgram, filetools::kChangeHelp);
}

// Makes dir and, with parents, first the missing levels above it by calling itself on Parent(dir).
// For /A/B/C with only /A present it climbs to /A, which Stat finds, then makes /A/B and /A/B/C on
// the way back. A failure at one level is reported there and stops the levels below it.
bool Make(filetools::Session& s, const std::string& dir, bool parents) {
    fsglue::Volume& v = s.volume();
    fsglue::Attr a;
    if (parents) {
        // Any failing status leads on to the attempt below, so what the user sees is the status of
        // MakeDir.
        fsglue::Status rc = v.Stat(dir, &a);
        if (rc == 0) return a.directory ? true : s.Fail(dir, "exists and is no directory");
        std::string up = filetools::Parent(dir);
        if (up != "/" && !Make(s, up, true)) return false;
    }
    // Only the root has an empty last name, and there is nothing to make for it.
    if (filetools::LastName(dir).empty()) return parents ? true : s.Fail(dir, "exists");
    fsglue::Status rc = v.MakeDir(dir);
    // A denial is looked into: if the name is there, the message says so, otherwise the status
    // itself is reported.
    if (rc == ERROR_ACCESS_DENIED && v.Stat(dir, &a) == 0) return s.Fail(dir, "exists");
    return rc ? s.Fail(dir, rc) : true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    bool parents = false;
    int partition = 0;
    // -p means --parents here, so --partition gets 'p' + 256 and is turned back into 'p' for
    // CommonOption.
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p' + 256},
        {"parents", no_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        FILETOOLS_CHANGE_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    filetools::ChangeOptions change;
    int c;
    while ((c = getopt_long(argc, argv, "phVn", longOptions, nullptr)) != -1) {
        if (filetools::ChangeOption(c, optarg, &change)) continue;
        if (c == 'p') parents = true;
        else if (int rc = readtools::CommonOption(c == 'p' + 256 ? 'p' : c, optarg, kProgram, Usage, &partition); rc >= 0)
            return rc;
    }
    // IMAGE and at least one DIR must remain after the options.
    if (argc - optind < 2) {
        Usage(stderr);
        return filetools::kExitUsage;
    }
    filetools::Session session(kProgram);
    if (!session.Open(argv[optind], partition, change)) return filetools::kExitCannotOpen;
    bool ok = true;
    // Make stands to the left of &&, so each DIR is tried even after an earlier one failed, while
    // ok stays false.
    for (int i = optind + 1; i < argc; ++i) ok = Make(session, filetools::Normal(argv[i]), parents) && ok;
    return session.Finish(ok);
}
