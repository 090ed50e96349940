// What hpfs-put, hpfs-mkdir, hpfs-rm and hpfs-mv share: the volume opened
// for changing (refused when the system has it mounted), messages in one
// form, and the exit codes.
#pragma once

#include <memory>
#include <string>

#include "fsglue/volume.h"

namespace filetools {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;    // a file or directory could not be done; the others were
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;    // not HPFS, damaged, mounted elsewhere, no access
constexpr int kExitNotClean = 4;      // the last writes or the clean close failed
constexpr int kExitInterrupted = 130; // Ctrl-C, SIGTERM or a hangup: stopped between two changes

// Ctrl-C, SIGTERM and a hangup end a run between two changes of the volume,
// never inside one (which would leave a file's entry behind its fnode and
// the volume marked dirty): Session::Open installs handlers that only note
// the signal, the tools ask Stopped() between their steps, and Finish
// closes the volume cleanly and gives kExitInterrupted.
bool Stopped();

// -n, --dry-run and --undo FILE, which every one of the tools takes.
constexpr int kUndoOption = 0x200;
#define FILETOOLS_CHANGE_OPTIONS {"dry-run", no_argument, nullptr, 'n'}, {"undo", required_argument, nullptr, filetools::kUndoOption}
constexpr char kChangeHelp[] =
    "  -n, --dry-run     do everything in memory and report it; nothing is written\n"
    "  --undo FILE       save the old contents of every sector changed to FILE first\n"
    "                    (hpfs-edit --apply-undo FILE IMAGE puts them back)\n";

struct ChangeOptions {
    bool dryRun = false;
    std::string undoFile;
};
// True when getopt_long's `c` was one of those options (taken into *out).
bool ChangeOption(int c, const char* arg, ChangeOptions* out);

class Session {
public:
    explicit Session(const char* program) : program_(program) {}

    // Opens `image` for changing; false (the message written) when it cannot be.
    bool Open(const std::string& image, int partition, const ChangeOptions& change = ChangeOptions());
    fsglue::Volume& volume() { return *volume_; }

    // "PROGRAM: IMAGE: PATH: WHAT" on standard error; returns false.
    bool Fail(const std::string& path, const std::string& what);
    bool Fail(const std::string& path, fsglue::Status status);

    // Closes the volume cleanly: the exit code of the run.
    int Finish(bool ok);

private:
    const char* program_;
    std::string image_;
    std::unique_ptr<fsglue::Volume> volume_;
    bool dryRun_ = false;
};

// Path pieces in the volume's terms: '/' and '\' separate, empty parts and
// "." drop out. "" is the root.
std::string Join(const std::string& dir, const std::string& name);
std::string LastName(const std::string& path);   // "" for the root
std::string Parent(const std::string& path);     // "" for the root and its entries
std::string Normal(const std::string& path);     // "/A/B" form, "/" for the root

}  // namespace filetools
