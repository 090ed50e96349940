// The command line of hpfs-fuse:
//   hpfs-fuse [-f] [-o OPTIONS] [--partition N] IMAGE MOUNTPOINT
// -o takes a comma-separated list as mount does: "ro" and "rw" are ours,
// the rest (allow_other, default_permissions, ...) go to the FUSE library.
#pragma once

#include <string>
#include <vector>

namespace hpfsfuse {

constexpr int kExitOk = 0;
constexpr int kExitUnmountFailed = 1;   // the last writes or the clean close failed
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;      // not HPFS, damaged, mounted elsewhere, no access
constexpr int kExitCannotMount = 4;     // the mount point, /dev/fuse or fusermount3

struct Options {
    std::string image;
    std::string mountpoint;
    int partition = 0;
    bool readOnly = false;
    bool foreground = false;
    bool debug = false;
    std::vector<std::string> fuseOptions;   // handed on, one -o each
};

// -1 when the run goes on, else the exit code to end it with (after
// --help, --version or a usage error, whose message has been written).
int ParseOptions(int argc, char** argv, Options* out);

}  // namespace hpfsfuse
