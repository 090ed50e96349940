// hpfs-mv: renames and moves files and directories within an HPFS image
// without mounting it.
//
//   hpfs-mv [-n] [--undo FILE] [--partition N] IMAGE SRC... DEST
//
// As mv would: DEST an existing directory takes each SRC under its own
// name; with one SRC, DEST may also be the new name. An existing file DEST
// is replaced by a file; a directory is never replaced.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filetools/common.h"
#include "platform/doscalls.h"
#include "platform/standard_streams.h"
#include "readtools/options.h"

namespace {

constexpr char kProgram[] = "hpfs-mv";

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--partition N] IMAGE SRC... DEST\n"
                 "Rename or move files and directories within an HPFS image or device, as mv\n"
                 "would.\n\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "%s"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "DEST is a directory to move into, or for one SRC the new name. Names are\n"
                 "separated by / or \\ and matched without regard to case.\n",
                 kProgram, filetools::kChangeHelp);
}

// Is `inner` the directory `outer` or below it (compared without case, as
// ASCII; the engine refuses the rest).
bool Below(const std::string& inner, const std::string& outer) {
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return s;
    };
    std::string i = upper(inner), o = upper(outer);
    return i == o || (i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/');
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    int partition = 0;
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        FILETOOLS_CHANGE_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    filetools::ChangeOptions change;
    int c;
    while ((c = getopt_long(argc, argv, "hVn", longOptions, nullptr)) != -1) {
        if (filetools::ChangeOption(c, optarg, &change)) continue;
        if (int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &partition); rc >= 0) return rc;
    }
    if (argc - optind < 3) {
        Usage(stderr);
        return filetools::kExitUsage;
    }
    filetools::Session session(kProgram);
    if (!session.Open(argv[optind], partition, change)) return filetools::kExitCannotOpen;
    fsglue::Volume& v = session.volume();
    std::vector<std::string> sources(argv + optind + 1, argv + argc - 1);
    const std::string dest = filetools::Normal(argv[argc - 1]);
    fsglue::Attr d;
    fsglue::Status rc = v.Stat(dest, &d);
    bool into = rc == 0 && d.directory;
    if (!into && sources.size() > 1) {
        session.Fail(dest, rc == 0 ? "not a directory" : fsglue::Describe(rc));
        session.Finish(false);
        return filetools::kExitUsage;
    }
    bool ok = true;
    for (const std::string& raw : sources) {
        if (filetools::Stopped()) break;
        std::string src = filetools::Normal(raw);
        std::string to = into ? filetools::Join(dest, filetools::LastName(src)) : dest;
        fsglue::Attr a;
        if (filetools::LastName(src).empty()) {
            ok = session.Fail(src, "the root directory is not moved");
            continue;
        }
        if (fsglue::Status s = v.Stat(src, &a)) {
            ok = session.Fail(src, s);
            continue;
        }
        if (a.directory && Below(to, src) && !Below(src, to)) {
            ok = session.Fail(src, "cannot be moved into itself");
            continue;
        }
        fsglue::Attr t;
        bool replace = false;
        if (v.Stat(to, &t) == 0 && t.id != a.id) {
            if (t.directory) {
                ok = session.Fail(src, to + " is a directory; not replaced");
                continue;
            }
            if (a.directory) {
                ok = session.Fail(src, to + " is a file; a directory cannot replace it");
                continue;
            }
            replace = true;
        }
        if (fsglue::Status s = v.Rename(src, to, replace)) ok = session.Fail(src, s);
    }
    return session.Finish(ok);
}
