// hpfs-put: copies host files into an HPFS image without mounting it.
//
//   hpfs-put [-R] [-n] [--undo FILE] [--partition N] IMAGE SRC... PATH
//
// As cp -R SRC... PATH would: PATH an existing directory of the volume
// takes each SRC under its own name; with one SRC, PATH may also name the
// copy. Existing files are replaced, existing directories merged. Each
// copy keeps its source's modification and access times, and a source
// nobody may write becomes read-only. A copy that fails is removed, so no
// shortened file passes for the source later.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filetools/common.h"
#include "filetools/progress.h"
#include "platform/doscalls.h"
#include "platform/standard_streams.h"
#include "readtools/options.h"

namespace {

constexpr char kProgram[] = "hpfs-put";
constexpr int kMaxDepth = 200;
constexpr size_t kChunk = 1 << 20;
constexpr fsglue::Status kExists = 80;   // the engine's word for a name that is taken
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;   // an fnode's size is 32 bits

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-R] [--partition N] IMAGE SRC... PATH\n"
                 "Copy host files into an HPFS image or device, as cp -R SRC... PATH would.\n\n"
                 "  -R, -r            copy directories and everything below them\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "%s"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "PATH is a directory of the volume to copy into, or for one SRC the copy's\n"
                 "name. It separates names with / or \\ and ignores case. Copies keep their\n"
                 "sources' modification times.\n",
                 kProgram, filetools::kChangeHelp);
}

// "cannot read SRC: why" of errno.
std::string CannotRead(const std::string& src) {
    std::string text = "cannot read ";
    text += src;
    text += ": ";
    text += std::strerror(errno);
    return text;
}

std::string HostJoin(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

class Putter {
public:
    Putter(filetools::Session& session, bool recursive) : s_(session), v_(session.volume()), recursive_(recursive) {}

    bool Any(const std::string& src, const std::string& to, int depth) {
        if (filetools::Stopped()) return false;
        struct stat st;
        if ((depth == 0 ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st)) != 0)
            return s_.Fail(to, CannotRead(src));
        if (S_ISDIR(st.st_mode)) {
            if (!recursive_) return s_.Fail(to, src + " is a directory (use -R to copy it)");
            return Directory(src, st, to, depth);
        }
        if (S_ISREG(st.st_mode)) return File(src, st, to);
        if (S_ISLNK(st.st_mode)) return s_.Fail(to, src + " is a symbolic link; HPFS keeps none, not copied");
        return s_.Fail(to, src + " is no regular file, not copied");
    }

    void Done() { progress_.End(); }

private:
    bool File(const std::string& src, const struct stat& st, const std::string& to) {
        if (uint64_t(st.st_size) > kMaxFileSize)
            return s_.Fail(to, src + " is larger than an HPFS file can be (4 GiB less one byte); not copied");
        int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return s_.Fail(to, CannotRead(src));
        if (uint64_t(st.st_size) < buffer_.size()) {
            // A small new file is made in one step, whole, its entry last.
            size_t got = 0;
            if (!ReadAll(fd, &got)) {
                ::close(fd);
                return s_.Fail(to, CannotRead(src));
            }
            if (got < buffer_.size()) {
                fsglue::Status rc = v_.CreateFilled(to, FILE_NORMAL, buffer_.data(), uint32_t(got),
                                                    int64_t(st.st_atim.tv_sec), int64_t(st.st_mtim.tv_sec));
                if (rc != kExists) {
                    ::close(fd);
                    if (rc) return s_.Fail(to, rc);
                    progress_.Bytes(got);
                    return Finished(src, st, to);
                }
            }
            // Grown past the buffer, or a name that exists: the usual way.
            if (::lseek(fd, 0, SEEK_SET) != 0) {
                ::close(fd);
                return s_.Fail(to, CannotRead(src));
            }
        }
        fsglue::Attr a;
        fsglue::Handle h = 0;
        // Most copies are new files: made first, looked at only when the
        // name exists.
        fsglue::Status rc = v_.Create(to, FILE_NORMAL, &h);
        bool created = rc == 0;
        if (rc == kExists) rc = v_.Stat(to, &a);
        else if (rc == 0) a = fsglue::Attr{};
        if (!created && rc == 0) {
            if (a.directory) {
                ::close(fd);
                return s_.Fail(to, "is a directory; a file cannot replace it");
            }
            if (a.attributes & FILE_READONLY) {
                ::close(fd);
                return s_.Fail(to, "is read-only; not replaced");
            }
            rc = v_.Open(to, true, &h);
            if (!rc && (rc = v_.Truncate(h, 0))) v_.Close(h);
        }
        if (rc) {
            ::close(fd);
            return s_.Fail(to, rc);
        }
        // Room for the whole file first, so that it lands in as few runs
        // as free space allows; a volume too full for it says so here.
        if (st.st_size > 0) {
            if (fsglue::Status r = v_.Reserve(h, uint64_t(st.st_size)); r == ERROR_DISK_FULL) {
                ::close(fd);
                v_.Close(h);
                return Removed(to, fsglue::Describe(r));
            }
        }
        std::string why;
        uint64_t offset = 0;
        for (;;) {
            if (filetools::Stopped()) {
                why = "interrupted";
                break;
            }
            ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = CannotRead(src);
                break;
            }
            if (n == 0) break;
            uint32_t put = 0;
            if (fsglue::Status w = v_.Write(h, offset, buffer_.data(), uint32_t(n), &put)) {
                why = fsglue::Describe(w);
                break;
            }
            offset += uint64_t(n);
            progress_.Bytes(uint64_t(n));
        }
        ::close(fd);
        if (why.empty() && offset < uint64_t(st.st_size)) {
            // A file that shrank while it was read: what was read is the
            // copy, and the room reserved past it goes back.
            if (fsglue::Status t = v_.Truncate(h, offset)) why = fsglue::Describe(t);
        }
        if (!why.empty()) {
            v_.Close(h);
            return Removed(to, why);
        }
        // Extended attributes, times and attributes while the copy is still
        // open: the engine writes its entry's new size with the times, in
        // one write instead of one at the close and one for the times.
        bool ok = Eas(src, to);
        if (ok) {
            if (fsglue::Status t = v_.SetTimes(to, -1, int64_t(st.st_atim.tv_sec), int64_t(st.st_mtim.tv_sec)))
                ok = s_.Fail(to, t);
        }
        if (ok && !(st.st_mode & 0222)) {
            if (fsglue::Status t = v_.SetAttributes(to, FILE_READONLY)) ok = s_.Fail(to, t);
        }
        if (fsglue::Status c = v_.Close(h)) {
            // The entry's last write failed: the copy is not what it should be.
            return ok ? Removed(to, fsglue::Describe(c)) : false;
        }
        if (!ok) return false;
        progress_.File();
        return true;
    }

    // Reads the source from its start into the buffer, up to its size:
    // false with errno on a read error.
    bool ReadAll(int fd, size_t* got) {
        *got = 0;
        while (*got < buffer_.size()) {
            ssize_t n = ::read(fd, buffer_.data() + *got, buffer_.size() - *got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            *got += size_t(n);
        }
        return true;
    }

    // What follows a file made whole: its extended attributes, then a
    // source nobody may write becomes read-only.
    bool Finished(const std::string& src, const struct stat& st, const std::string& to) {
        if (!Eas(src, to)) return false;
        if (!(st.st_mode & 0222)) {
            if (fsglue::Status t = v_.SetAttributes(to, FILE_READONLY)) return s_.Fail(to, t);
        }
        progress_.File();
        return true;
    }

    // The source's extended attributes of the user namespace (user.NAME)
    // become the copy's extended attributes NAME, as a mount of the volume
    // shows them. A file system without them has none to give.
    bool Eas(const std::string& src, const std::string& to) {
        ssize_t n = ::llistxattr(src.c_str(), nullptr, 0);
        if (n <= 0) return true;
        std::vector<char> names(size_t(n) + 1);
        n = ::llistxattr(src.c_str(), names.data(), names.size());
        if (n < 0) return true;
        static constexpr char kUser[] = "user.";
        for (ssize_t i = 0; i < n; i += ssize_t(std::strlen(names.data() + i)) + 1) {
            const char* name = names.data() + i;
            if (std::strncmp(name, kUser, sizeof kUser - 1) != 0 || !name[sizeof kUser - 1]) continue;
            ssize_t len = ::lgetxattr(src.c_str(), name, nullptr, 0);
            if (len < 0) return s_.Fail(to, CannotRead(src));
            std::vector<uint8_t> value(static_cast<size_t>(len));
            len = ::lgetxattr(src.c_str(), name, value.data(), value.size());
            if (len < 0) return s_.Fail(to, CannotRead(src));
            value.resize(size_t(len));
            if (fsglue::Status s = v_.SetEa(to, name + sizeof kUser - 1, value, false, false)) {
                std::string what = "extended attribute ";
                what += name + sizeof kUser - 1;
                what += " not kept: ";
                what += fsglue::Describe(s);
                return s_.Fail(to, what);
            }
        }
        return true;
    }

    // A copy that could not be completed goes, so that no shortened file
    // passes for its source later (a replaced file's old contents are gone
    // already: it was emptied before the copy).
    bool Removed(const std::string& to, const std::string& why) {
        fsglue::Status r = v_.Remove(to);
        std::string text = why;
        if (r) {
            text += "; the incomplete copy could not be removed: ";
            text += fsglue::Describe(r);
        } else {
            text += "; nothing kept of it";
        }
        return s_.Fail(to, text);
    }

    bool Directory(const std::string& src, const struct stat& st, const std::string& to, int depth) {
        if (depth > kMaxDepth) return s_.Fail(to, "directories nested too deep, not followed");
        fsglue::Attr a;
        fsglue::Status rc = v_.Stat(to, &a);
        if (rc == 0 && !a.directory) return s_.Fail(to, "is a file; a directory cannot replace it");
        if (rc == ERROR_FILE_NOT_FOUND) rc = v_.MakeDir(to);
        if (rc) return s_.Fail(to, rc);
        DIR* d = ::opendir(src.c_str());
        if (!d) return s_.Fail(to, CannotRead(src));
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        bool ok = true;
        for (const std::string& n : names) ok = Any(HostJoin(src, n), filetools::Join(to, n), depth + 1) && ok;
        ok = Eas(src, to) && ok;
        v_.SetTimes(to, -1, int64_t(st.st_atim.tv_sec), int64_t(st.st_mtim.tv_sec));
        return ok;
    }

    filetools::Session& s_;
    fsglue::Volume& v_;
    bool recursive_;
    std::vector<char> buffer_ = std::vector<char>(kChunk);
    filetools::Progress progress_;
};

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
        FILETOOLS_CHANGE_OPTIONS,
        {nullptr, 0, nullptr, 0},
    };
    filetools::ChangeOptions change;
    int c;
    while ((c = getopt_long(argc, argv, "RrhVn", longOptions, nullptr)) != -1) {
        if (filetools::ChangeOption(c, optarg, &change)) continue;
        if (c == 'R' || c == 'r') recursive = true;
        else if (int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &partition); rc >= 0) return rc;
    }
    if (argc - optind < 3) {
        Usage(stderr);
        return filetools::kExitUsage;
    }
    const std::string image = argv[optind];
    std::vector<std::string> sources(argv + optind + 1, argv + argc - 1);
    const std::string dest = filetools::Normal(argv[argc - 1]);

    filetools::Session session(kProgram);
    if (!session.Open(image, partition, change)) return filetools::kExitCannotOpen;
    fsglue::Attr a;
    fsglue::Status rc = session.volume().Stat(dest, &a);
    bool into = rc == 0 && a.directory;
    if (!into && sources.size() > 1) {
        session.Fail(dest, rc == 0 ? "not a directory" : fsglue::Describe(rc));
        session.Finish(false);
        return filetools::kExitUsage;
    }
    Putter putter(session, recursive);
    bool ok = true;
    for (const std::string& src : sources) {
        std::string name = filetools::LastName(src);
        if (name == "..") {
            // The directory's own name, as cp gives it.
            char* real = ::realpath(src.c_str(), nullptr);
            name = real ? filetools::LastName(real) : "";
            std::free(real);
        }
        if (into && name.empty()) {
            ok = session.Fail(src, "no name to give the copy");
            continue;
        }
        ok = putter.Any(src, into ? filetools::Join(dest, name) : dest, 0) && ok;
    }
    putter.Done();
    return session.Finish(ok);
}
