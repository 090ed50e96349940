// hpfs-get: copies files out of an HPFS image without mounting it.
//
//   hpfs-get [-R] [--partition N] IMAGE PATH... DEST
//
// Each file keeps its modification time. DEST is a directory to copy into,
// or, for one PATH, the name of the copy; "-" writes one file to standard
// output. -R copies directories with everything below them.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/standard_streams.h"
#include "readtools/image.h"
#include "readtools/options.h"

namespace {

// Looks up each PATH in the opened image and hands it to a Copier, which streams file data into
// host files or standard output and recurses through directories. main first settles whether DEST
// is standard output, an existing directory or a new name, since the host paths are built from
// that. The Copier keeps a reference to the Image, so the image must be open before the first copy
// and outlive the Copier. Failures are printed at once and travel up as false into the exit code,
// while the remaining files are still copied.
constexpr char kProgram[] = "hpfs-get";
constexpr int kMaxDepth = 200;   // deeper nesting than a 260-byte path allows is a loop

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-R] [--partition N] IMAGE PATH... DEST\n"
                 "Copy files out of an HPFS image or device, keeping their modification times.\n\n"
                 "  -R                copy directories and everything below them\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "DEST is a directory to copy into, or for one PATH the copy's name; - writes\n"
                 "one file to standard output. PATH separates names with / or \\ and ignores case.\n",
                 kProgram);
}

// Repeats write until the whole block is out, since one call may take only part of it: if 1000 of
// 4096 bytes are taken, the next round offers 3096 from offset 1000. On false, errno holds the
// cause, which Copier::File saves.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            // A signal that came before any byte was written is no failure; the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// writeTime counts seconds since 1970; the access time becomes the present. A host that refuses
// the time does not make the copy fail.
void SetTime(const std::string& path, uint32_t writeTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = time_t(writeTime);
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A shown name that is safe as one host file name.
std::string HostName(const std::string& shown) {
    // As host names these two would mean the target directory itself or its parent. Each dot
    // becomes the four characters \x2E, so ".." turns into \x2E\x2E.
    if (shown == "." || shown == "..") {
        std::string out;
        for (size_t i = 0; i < shown.size(); ++i) out += "\\x2E";
        return out;
    }
    return shown;
}

// Holds what the copies of one run share. File and Directory report their own failures through
// Fail, so a caller only has to carry the false on.
class Copier {
public:
    Copier(readtools::Image& image, const std::string& imagePath, bool recursive)
        : image_(image), imagePath_(imagePath), recursive_(recursive) {}

    // Opens the target first, then lets Image::Read push the data through a callback that writes
    // it. An existing file is truncated at the open, before anything is read from the image. After
    // a later failure a named target is unlinked. shownPath serves only the messages.
    bool File(const std::string& shownPath, uint32_t fnode, uint32_t size, uint32_t writeTime, const std::string& to) {
        int fd = to == "-" ? STDOUT_FILENO : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return Fail(shownPath, "cannot create " + to + ": " + std::strerror(errno));
        bool writeFailed = false;
        std::string err = image_.Read(fnode, size, [&](const uint8_t* data, size_t n) {
            if (!WriteAll(fd, data, n)) {
                // Read returns an empty string when the callback stops it, just as on success, so
                // this flag is what tells a failed write apart.
                writeFailed = true;
                return false;
            }
            return true;
        });
        // Kept now, because the calls below may change errno before the message is built.
        int saved = errno;
        // Standard output is neither closed nor given a time, and bytes already sent cannot be
        // taken back when a later read fails.
        if (to == "-") {
            if (writeFailed) return Fail(shownPath, std::string("write error on standard output: ") + std::strerror(saved));
            return err.empty() ? true : Fail(shownPath, err);
        }
        // close can report a write error the host held back until then, so its result counts as
        // part of the copy.
        bool closed = ::close(fd) == 0;
        if (writeFailed || !closed) {
            ::unlink(to.c_str());
            return Fail(shownPath, "cannot write " + to + ": " + std::strerror(writeFailed ? saved : errno));
        }
        if (!err.empty()) {
            // A copy that is not the file would pass for it later.
            ::unlink(to.c_str());
            return Fail(shownPath, err);
        }
        SetTime(to, writeTime);
        return true;
    }

    // Creates the host directory, then copies the listed entries one by one, calling itself for
    // subdirectories. A host directory that already exists is merged into. depth is 0 for a
    // directory named on the command line. A damaged listing or a failed entry makes the result
    // false, but the entries that were found are still tried.
    bool Directory(const std::string& shownPath, uint32_t fnode, uint32_t writeTime, const std::string& to,
                   int depth) {
        // A directory whose entry leads back to itself or to one above it
        // (damage) would be copied again and again, as deep as the limit.
        if (std::find(above_.begin(), above_.end(), fnode) != above_.end())
            return Fail(shownPath, readtools::LoopText(fnode));
        if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(shownPath, "cannot create " + to + ": " + std::strerror(errno));
        if (depth > kMaxDepth) return Fail(shownPath, "directories nested too deep, not followed");
        // Comes after the early returns, so that each push is matched by the one pop in Leave's
        // destructor. The pop also means that an fnode met in two separate branches is not taken
        // for a loop; only the chain above counts.
        above_.push_back(fnode);
        struct Leave {
            std::vector<uint32_t>& v;
            ~Leave() { v.pop_back(); }
        } leave{above_};
        // Collected first, so that List has closed its search before the copying goes a level
        // down.
        std::vector<readtools::Entry> entries;
        std::string err = image_.List(fnode, [&](const readtools::Entry& e) { entries.push_back(e); });
        bool ok = true;
        if (!err.empty()) ok = Fail(shownPath, err);
        for (const readtools::Entry& e : entries) {
            // Only the host path uses the changed name; messages keep the name as shown.
            std::string name = HostName(e.shown);
            std::string from = shownPath == "/" ? "/" + e.shown : shownPath + "/" + e.shown;
            // The call stands left of && so that an earlier failure does not skip this entry.
            if (e.IsDirectory()) ok = Directory(from, e.fnode, e.writeTime, to + "/" + name, depth + 1) && ok;
            else ok = File(from, e.fnode, e.size, e.writeTime, to + "/" + name) && ok;
        }
        // Done last, because creating the entries changes the directory's own time. Zero means
        // there is none to set, as for the root, which has no entry.
        if (writeTime) SetTime(to, writeTime);
        return ok;
    }

    // Its constant false lets callers report and return in one statement. main uses it too, for
    // paths that fail before a copy begins.
    bool Fail(const std::string& path, const std::string& what) {
        std::fprintf(stderr, "%s: %s: %s: %s\n", kProgram, imagePath_.c_str(), path.c_str(), what.c_str());
        return false;
    }

    bool recursive() const { return recursive_; }

private:
    readtools::Image& image_;
    std::string imagePath_;
    bool recursive_;
    std::vector<uint32_t> above_;   // the fnodes of the directories being copied, outermost first
};

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    bool recursive = false;
    int partition = 0;
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p'},
        {"recursive", no_argument, nullptr, 'R'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "RrhV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'R':
            case 'r': recursive = true; break;
            default:
                // Zero or more is the exit code to end with; a negative result means parsing goes
                // on.
                if (int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &partition); rc >= 0) return rc;
        }
    }
    // IMAGE, one PATH and DEST are the least. For "hpfs-get -R disk.img A B out" argc is 6 and
    // optind 2, so left is 4, the paths are argv[3] and argv[4], and argv[5] is DEST.
    int left = argc - optind;
    if (left < 3) {
        Usage(stderr);
        return readtools::kExitUsage;
    }
    const std::string imagePath = argv[optind];
    std::vector<std::string> paths(argv + optind + 1, argv + argc - 1);
    const std::string dest = argv[argc - 1];
    const bool toStdout = dest == "-";
    const bool intoDirectory = !toStdout && IsDirectory(dest);
    if (toStdout && paths.size() != 1) {
        std::fprintf(stderr, "%s: only one file can be written to standard output\n", kProgram);
        return readtools::kExitUsage;
    }
    // One PATH may take a DEST that does not exist yet as its name; several would overwrite each
    // other there.
    if (!toStdout && !intoDirectory && paths.size() > 1) {
        std::fprintf(stderr, "%s: %s: not a directory\n", kProgram, dest.c_str());
        return readtools::kExitUsage;
    }

    readtools::Image image;
    if (std::string err = image.Open(imagePath, partition); !err.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, imagePath.c_str(), err.c_str());
        return readtools::kExitCannotOpen;
    }
    Copier copier(image, imagePath, recursive);
    bool ok = true;
    for (const std::string& path : paths) {
        readtools::Found found;
        if (std::string err = image.Lookup(path, &found); !err.empty()) {
            ok = copier.Fail(path, err);
            continue;
        }
        std::string shown = found.isRoot ? "" : HostName(found.entry.shown);
        // The name comes from the volume's entry, not from the case typed: "readme" stored as
        // "Readme" goes to out/Readme.
        std::string to = intoDirectory ? dest + "/" + shown : dest;
        if (found.isDirectory) {
            if (!recursive || toStdout) {
                ok = copier.Fail(path, toStdout ? "is a directory" : "is a directory (use -R to copy it)");
                continue;
            }
            // The root has no name of its own, so its contents go straight into DEST.
            if (found.isRoot && intoDirectory) to = dest;
            ok = copier.Directory(path, found.fnodeSector, found.isRoot ? 0 : found.entry.writeTime, to, 0) && ok;
        } else {
            ok = copier.File(path, found.fnodeSector, found.entry.size, found.entry.writeTime, to) && ok;
        }
    }
    // A path that was not found or could not be written gives this code too, not only damage in
    // the image.
    return ok ? readtools::kExitOk : readtools::kExitDamage;
}
