// hpfs-rm: removes files (and with -r directories) from an HPFS image
// without mounting it.
//
//   hpfs-rm [-r] [-f] [-n] [--undo FILE] [--partition N] IMAGE PATH...
//
// A read-only file is removed too, as by a user who may write the volume:
// the attribute guards against programs, not against the volume's owner
// asking by name. -f takes a missing PATH as removed.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filetools/common.h"
#include "platform/doscalls.h"
#include "platform/standard_streams.h"
#include "readtools/options.h"

namespace {

constexpr char kProgram[] = "hpfs-rm";
// The directory named on the command line is depth 0, so directories down to 200 levels below it
// are emptied and one at level 201 is reported instead. The limit bounds the recursion in
// Directory.
constexpr int kMaxDepth = 200;

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-r] [-f] [--partition N] IMAGE PATH...\n"
                 "Remove files, and with -r directories with everything in them, from an HPFS\n"
                 "image or device.\n\n"
                 "  -r, -R            remove directories and their contents\n"
                 "  -f, --force       no error for a PATH that does not exist\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "%s"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "PATH separates names with / or \\ and ignores case.\n",
                 kProgram, filetools::kChangeHelp);
}

class Remover {
public:
    Remover(filetools::Session& s, bool recursive) : s_(s), v_(s.volume()), recursive_(recursive) {}

    // Handles one PATH from the command line. With force, only ERROR_FILE_NOT_FOUND from Stat
    // counts as done; any other failure is still reported. The Stat result picks the branch and is
    // handed to File, which then needs no lookup of its own.
    bool Path(const std::string& path, bool force) {
        if (filetools::Stopped()) return false;
        if (filetools::LastName(path).empty()) return s_.Fail(path, "the root directory is not removed");
        fsglue::Attr a;
        fsglue::Status rc = v_.Stat(path, &a);
        if (rc == ERROR_FILE_NOT_FOUND && force) return true;
        if (rc) return s_.Fail(path, rc);
        if (a.directory && !recursive_) return s_.Fail(path, "is a directory (use -r to remove it)");
        return a.directory ? Directory(path, 0) : File(path, a);
    }

private:
    bool File(const std::string& path, const fsglue::Attr& a) {
        if (a.attributes & FILE_READONLY) {
            // A read-only file loses just that bit before Remove: attributes 0x21 become 0x20. If
            // this step fails, Remove is not tried.
            if (fsglue::Status rc = v_.SetInfo(path, a.attributes & ~uint32_t(FILE_READONLY), -1, -1, -1))
                return s_.Fail(path, rc);
        }
        fsglue::Status rc = v_.Remove(path);
        return rc ? s_.Fail(path, rc) : true;
    }

    // Works depth first: the contents go before the directory itself, and a level calls RemoveDir
    // only when everything listed in it has gone.
    bool Directory(const std::string& path, int depth) {
        if (depth > kMaxDepth) return s_.Fail(path, "directories nested too deep, not followed");
        // The whole listing is held before the first removal, so the loop does not read a
        // directory that is changing under it.
        std::vector<fsglue::Entry> entries;
        if (fsglue::Status rc = v_.List(path, &entries)) return s_.Fail(path, rc);
        bool ok = true;
        for (const fsglue::Entry& e : entries) {
            // A stop does not bring back entries already removed; the false travels up and keeps
            // the enclosing directories from being removed.
            if (filetools::Stopped()) return false;
            std::string child = filetools::Join(path, e.name);
            // The removal stands left of &&, so after one failure the remaining entries are still
            // tried; with the operands swapped they would be skipped.
            ok = (e.attr.directory ? Directory(child, depth + 1) : File(child, e.attr)) && ok;
        }
        if (!ok) return false;   // what stays in it keeps the directory
        fsglue::Status rc = v_.RemoveDir(path);
        return rc ? s_.Fail(path, rc) : true;
    }

    filetools::Session& s_;
    fsglue::Volume& v_;
    bool recursive_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    bool recursive = false, force = false;
    int partition = 0;
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p'},
        {"recursive", no_argument, nullptr, 'r'},
        {"force", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        FILETOOLS_CHANGE_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    filetools::ChangeOptions change;
    int c;
    // ChangeOption sees an option first, and what it declines falls to the tests below.
    // CommonOption ends the program when it returns 0 or more; a negative result lets parsing go
    // on.
    while ((c = getopt_long(argc, argv, "rRfhVn", longOptions, nullptr)) != -1) {
        if (filetools::ChangeOption(c, optarg, &change)) continue;
        if (c == 'r' || c == 'R') recursive = true;
        else if (c == 'f') force = true;
        else if (int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &partition); rc >= 0) return rc;
    }
    // The image and at least one PATH must remain after the options.
    if (argc - optind < 2) {
        Usage(stderr);
        return filetools::kExitUsage;
    }
    filetools::Session session(kProgram);
    if (!session.Open(argv[optind], partition, change)) return filetools::kExitCannotOpen;
    Remover remover(session, recursive);
    bool ok = true;
    for (int i = optind + 1; i < argc; ++i) ok = remover.Path(filetools::Normal(argv[i]), force) && ok;
    return session.Finish(ok);
}
