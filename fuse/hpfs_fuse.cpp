// hpfs-fuse: an HPFS image or device mounted in user space, read and
// written on its sectors by the file system engine.
//
//   hpfs-fuse [-f] [-o ro] [--partition N] IMAGE MOUNTPOINT
//
// The volume is opened (and refused when the system has it mounted, when
// it is no HPFS or is damaged) before anything is mounted, so every such
// failure is reported on the terminal that started the program. Then the
// mount is made and the program goes into the background. Requests are
// served one at a time: the engine keeps one picture of the volume. When
// the mount goes away (fusermount3 -u, umount), the last writes are flushed,
// the volume is marked clean and closed; a failure there is logged to the
// system log and becomes the exit status.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fsglue/volume.h"
#include "fuse/fuse_options.h"
#include "platform/doscalls.h"

namespace {

constexpr char kProgram[] = "hpfs-fuse";

struct Mounted {
    fsglue::Volume* volume = nullptr;
    bool readOnly = false;
    std::string image;
    fsglue::Status closeStatus = 0;
    bool closed = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Mounted& M() { return *static_cast<Mounted*>(fuse_get_context()->private_data); }

int Err(fsglue::Status s) { return s ? -fsglue::ErrnoOf(s) : 0; }

// A '\' in a Linux name would separate names on the volume; only the
// \xHH form of a byte (as names are shown) may hold one.
bool BadName(const char* path) {
    for (const char* p = path; *p; ++p) {
        if (*p != '\\') continue;
        if (p[1] != 'x' || !std::isxdigit(static_cast<unsigned char>(p[2])) ||
            !std::isxdigit(static_cast<unsigned char>(p[3])))
            return true;
    }
    return false;
}

void Fill(const fsglue::Attr& a, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const Mounted& m = M();
    st->st_ino = a.id;
    bool writable = !m.readOnly && !(a.attributes & FILE_READONLY);
    if (a.directory) {
        st->st_mode = S_IFDIR | (m.readOnly ? 0555 : 0755);
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | (writable ? 0644 : 0444);
        st->st_nlink = 1;
    }
    st->st_uid = m.uid;
    st->st_gid = m.gid;
    st->st_size = off_t(a.size);
    st->st_blocks = blkcnt_t((a.allocated + 511) / 512);
    st->st_blksize = 4096;
    st->st_atim.tv_sec = time_t(a.access ? a.access : a.write);
    st->st_mtim.tv_sec = time_t(a.write);
    st->st_ctim.tv_sec = time_t(a.write);
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    // One file answers to every spelling of its name (names compare
    // without case), and the kernel keeps a node per spelling: whatever it
    // kept of one would be stale once the file changed through another
    // (a size read as 0 after a write). So it keeps nothing.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

void Destroy(void* data) {
    auto* m = static_cast<Mounted*>(data);
    if (m->closed) return;
    m->closed = true;
    m->closeStatus = m->volume->Unmount();
    if (m->closeStatus)
        syslog(LOG_ERR, "%s: %s: the last writes failed at unmount: %s", kProgram, m->image.c_str(),
               fsglue::Describe(m->closeStatus).c_str());
}

// The last component of a path as the kernel names it.
std::string LastName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A file named in another spelling than its entry's. The volume finds
// names in any case, but the kernel takes every spelling for a name of
// its own: were the other spelling the file itself, a rename that only
// changes the case would meet a target that "exists" (rename with
// RENAME_NOREPLACE, as mv tries first, fails before it reaches us) and is
// the same file (mv then gives up). So another spelling of a file is shown
// as a link to the entry's own: opening, reading and writing it reach the
// file, and mv replaces the "link" by a rename that changes the case.
// Directories stay themselves under every spelling (a directory cannot be
// renamed onto a link); a rename(2) changes their case.
bool OtherSpelling(const char* path, const fsglue::Attr& a) {
    return !a.directory && !a.name.empty() && LastName(path) != a.name;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    fsglue::Attr a;
    fsglue::Status s = fi ? M().volume->StatOpen(fi->fh, &a) : M().volume->Stat(path, &a);
    if (s) return Err(s);
    Fill(a, st);
    if (!fi && OtherSpelling(path, a)) {
        // Its own inode number (fnodes are 32-bit), so the link is never
        // taken for the file itself, and a link's size: the length of what
        // it names (programs size their readlink buffers by it). The
        // file's times.
        st->st_mode = S_IFLNK | 0777;
        st->st_ino = ino_t(a.id | (uint64_t(1) << 32));
        st->st_size = off_t(a.name.size());
        st->st_blocks = 0;
    }
    return 0;
}

int ReadLink(const char* path, char* buf, size_t size) {
    fsglue::Attr a;
    if (fsglue::Status s = M().volume->Stat(path, &a)) return Err(s);
    if (!OtherSpelling(path, a) || size == 0) return -EINVAL;
    std::snprintf(buf, size, "%s", a.name.c_str());
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
    std::vector<fsglue::Entry> entries;
    if (fsglue::Status s = M().volume->List(path, &entries)) return Err(s);
    filler(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    filler(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const fsglue::Entry& e : entries) {
        struct stat st;
        Fill(e.attr, &st);
        if (filler(buf, e.name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS)) break;
    }
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (BadName(path)) return -EINVAL;
    bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (write && M().readOnly) return -EROFS;
    fsglue::Attr a;
    if (fsglue::Status s = M().volume->Stat(path, &a)) return Err(s);
    if (a.directory) return -EISDIR;
    if (write && (a.attributes & FILE_READONLY)) return -EACCES;
    return Err(M().volume->Open(path, write, &fi->fh));
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
    if (BadName(path)) return -EINVAL;
    if (M().readOnly) return -EROFS;
    return Err(M().volume->Create(path, FILE_NORMAL, &fi->fh));
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    uint32_t got = 0;
    if (fsglue::Status s = M().volume->Read(fi->fh, uint64_t(offset), buf, uint32_t(size), &got)) return Err(s);
    return int(got);
}

// An fnode holds a 32-bit size.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (uint64_t(offset) + size > kMaxFileSize) {
        if (uint64_t(offset) >= kMaxFileSize) return -EFBIG;
        size = size_t(kMaxFileSize - uint64_t(offset));   // what fits, as a short write
    }
    uint32_t put = 0;
    fsglue::Status s = M().volume->Write(fi->fh, uint64_t(offset), buf, uint32_t(size), &put);
    // What was written counts; the failure shows on the next write.
    if (s && put == 0) return Err(s);
    return int(put);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (M().readOnly) return -EROFS;
    if (uint64_t(size) > kMaxFileSize) return -EFBIG;
    if (fi) return Err(M().volume->Truncate(fi->fh, uint64_t(size)));
    fsglue::Handle h;
    if (fsglue::Status s = M().volume->Open(path, true, &h)) return Err(s);
    fsglue::Status s = M().volume->Truncate(h, uint64_t(size));
    fsglue::Status c = M().volume->Close(h);
    return Err(s ? s : c);
}

int MakeDir(const char* path, mode_t) {
    if (BadName(path)) return -EINVAL;
    return M().readOnly ? -EROFS : Err(M().volume->MakeDir(path));
}
int RemoveDir(const char* path) { return M().readOnly ? -EROFS : Err(M().volume->RemoveDir(path)); }
int Unlink(const char* path) { return M().readOnly ? -EROFS : Err(M().volume->Remove(path)); }

int Rename(const char* from, const char* to, unsigned int flags) {
    if (M().readOnly) return -EROFS;
    if (flags & ~unsigned(RENAME_NOREPLACE)) return -EINVAL;   // no exchange, no whiteout
    if (BadName(to)) return -EINVAL;
    return Err(M().volume->Rename(from, to, !(flags & RENAME_NOREPLACE)));
}

// The read-only attribute is the one permission HPFS keeps: a mode without
// any write bit sets it, one with a write bit clears it.
int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    if (M().readOnly) return -EROFS;
    fsglue::Attr a;
    if (fsglue::Status s = M().volume->Stat(path, &a)) return Err(s);
    uint32_t attributes = a.attributes & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    if (mode & 0222) attributes &= ~uint32_t(FILE_READONLY);
    else attributes |= FILE_READONLY;
    return Err(M().volume->SetInfo(path, attributes, -1, -1, -1));
}

// Owners are the mounting user's; a change to anybody else cannot be kept.
int Chown(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
    if (M().readOnly) return -EROFS;
    if ((uid != uid_t(-1) && uid != M().uid) || (gid != gid_t(-1) && gid != M().gid)) return -EPERM;
    return 0;
}

int64_t TimeOf(const timespec& t) {
    if (t.tv_nsec == UTIME_OMIT) return -1;
    if (t.tv_nsec == UTIME_NOW) return int64_t(time(nullptr));
    return t.tv_sec < 0 ? 0 : int64_t(t.tv_sec);
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info*) {
    if (M().readOnly) return -EROFS;
    fsglue::Attr a;
    if (fsglue::Status s = M().volume->Stat(path, &a)) return Err(s);
    uint32_t attributes = a.attributes & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
    return Err(M().volume->SetInfo(path, attributes, -1, TimeOf(tv[0]), TimeOf(tv[1])));
}

int StatFs(const char*, struct statvfs* st) {
    fsglue::Space space;
    if (fsglue::Status s = M().volume->GetSpace(&space)) return Err(s);
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 512;
    st->f_blocks = space.totalSectors;
    st->f_bfree = st->f_bavail = space.freeSectors;
    st->f_namemax = 254;
    return 0;
}

// A close(2) asks nothing of the medium: the writes are in the image file
// already, and the clean close at unmount makes them durable. fsync does.
int Flush(const char*, fuse_file_info*) { return 0; }
int Fsync(const char*, int, fuse_file_info*) { return Err(M().volume->Flush()); }
int Release(const char*, fuse_file_info* fi) {
    fsglue::Status s = M().volume->Close(fi->fh);
    if (s)
        syslog(LOG_ERR, "%s: %s: a file's entry could not be written: %s", kProgram, M().image.c_str(),
               fsglue::Describe(s).c_str());
    return Err(s);
}

int FAllocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    if (M().readOnly) return -EROFS;
    if (mode & ~FALLOC_FL_KEEP_SIZE) return -EOPNOTSUPP;
    fsglue::Attr a;
    if (fsglue::Status s = M().volume->StatOpen(fi->fh, &a)) return Err(s);
    uint64_t end = uint64_t(offset) + uint64_t(length);
    if (end > kMaxFileSize) return -EFBIG;
    if (mode & FALLOC_FL_KEEP_SIZE) return Err(M().volume->Reserve(fi->fh, end));
    if (end <= a.size) return 0;
    return Err(M().volume->Truncate(fi->fh, end));
}

// Extended attributes appear as the "user." namespace: user.NAME is the
// attribute NAME of the file. Other namespaces are not kept.
constexpr char kUserPrefix[] = "user.";
constexpr size_t kUserPrefixLength = sizeof kUserPrefix - 1;

bool EaName(const char* xattr, std::string* name) {
    if (std::strncmp(xattr, kUserPrefix, kUserPrefixLength) != 0 || !xattr[kUserPrefixLength]) return false;
    *name = xattr + kUserPrefixLength;
    return true;
}

int GetXattr(const char* path, const char* xattr, char* value, size_t size) {
    std::string name;
    if (!EaName(xattr, &name)) return -ENODATA;
    std::vector<uint8_t> data;
    if (fsglue::Status s = M().volume->GetEa(path, name, &data)) return Err(s);
    if (size == 0) return int(data.size());
    if (size < data.size()) return -ERANGE;
    std::memcpy(value, data.data(), data.size());
    return int(data.size());
}

int ListXattr(const char* path, char* list, size_t size) {
    std::vector<std::string> names;
    if (fsglue::Status s = M().volume->ListEa(path, &names)) return Err(s);
    std::string all;
    for (const std::string& n : names) {
        all += kUserPrefix;
        all += n;
        all += '\0';
    }
    if (size == 0) return int(all.size());
    if (size < all.size()) return -ERANGE;
    std::memcpy(list, all.data(), all.size());
    return int(all.size());
}

int SetXattr(const char* path, const char* xattr, const char* value, size_t size, int flags) {
    if (M().readOnly) return -EROFS;
    std::string name;
    if (!EaName(xattr, &name)) return -ENOTSUP;
    std::vector<uint8_t> data(value, value + size);
    return Err(M().volume->SetEa(path, name, data, flags & XATTR_CREATE, flags & XATTR_REPLACE));
}

int RemoveXattr(const char* path, const char* xattr) {
    if (M().readOnly) return -EROFS;
    std::string name;
    if (!EaName(xattr, &name)) return -ENODATA;
    return Err(M().volume->RemoveEa(path, name));
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.destroy = Destroy;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.mkdir = MakeDir;
    ops.rmdir = RemoveDir;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.utimens = Utimens;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.fsync = Fsync;
    ops.release = Release;
    ops.fallocate = FAllocate;
    ops.getxattr = GetXattr;
    ops.listxattr = ListXattr;
    ops.setxattr = SetXattr;
    ops.removexattr = RemoveXattr;
    return ops;
}

}  // namespace

int main(int argc, char** argv) {
    hpfsfuse::Options options;
    if (int rc = hpfsfuse::ParseOptions(argc, argv, &options); rc >= 0) return rc;

    struct stat mp;
    if (stat(options.mountpoint.c_str(), &mp) != 0 || !S_ISDIR(mp.st_mode)) {
        std::fprintf(stderr, "%s: %s: no directory to mount on\n", kProgram, options.mountpoint.c_str());
        return hpfsfuse::kExitCannotMount;
    }

    std::string message;
    fsglue::OpenOptions open;
    open.image = options.image;
    open.partition = options.partition;
    open.readOnly = options.readOnly;
    std::unique_ptr<fsglue::Volume> volume = fsglue::OpenVolume(open, &message);
    if (!volume) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.image.c_str(), message.c_str());
        return hpfsfuse::kExitCannotOpen;
    }

    Mounted mounted;
    mounted.volume = volume.get();
    mounted.readOnly = options.readOnly;
    mounted.image = options.image;
    mounted.uid = getuid();
    mounted.gid = getgid();

    std::string fsname = "fsname=";
    fsname += options.image;
    std::vector<std::string> args = {kProgram, "-o", fsname, "-o", "subtype=hpfs"};
    if (options.readOnly) args.insert(args.end(), {"-o", "ro"});
    if (options.debug) args.push_back("-d");
    for (const std::string& o : options.fuseOptions) args.insert(args.end(), {"-o", o});
    std::vector<char*> argvFuse;
    for (std::string& a : args) argvFuse.push_back(a.data());
    fuse_args fargs = FUSE_ARGS_INIT(int(argvFuse.size()), argvFuse.data());

    fuse_operations ops = Operations();
    // What the library adds to the arguments is freed on every way out.
    struct FreeArgs {
        fuse_args* args;
        ~FreeArgs() { fuse_opt_free_args(args); }
    } freeArgs{&fargs};
    fuse* f = fuse_new(&fargs, &ops, sizeof ops, &mounted);
    if (!f) {
        volume->Unmount();
        std::fprintf(stderr, "%s: the mount options were not accepted\n", kProgram);
        return hpfsfuse::kExitUsage;
    }
    if (fuse_mount(f, options.mountpoint.c_str()) != 0) {
        fuse_destroy(f);   // never initialised: destroy is not called
        fsglue::Status s = volume->Unmount();
        std::fprintf(stderr, "%s: cannot mount on %s (is /dev/fuse usable, fusermount3 installed?)\n", kProgram,
                     options.mountpoint.c_str());
        return s ? hpfsfuse::kExitUnmountFailed : hpfsfuse::kExitCannotMount;
    }
    openlog(kProgram, LOG_PID, LOG_USER);
    if (fuse_daemonize(options.foreground) != 0) {
        fuse_unmount(f);
        fuse_destroy(f);
        Destroy(&mounted);
        return hpfsfuse::kExitCannotMount;
    }
    fuse_session* se = fuse_get_session(f);
    fuse_set_signal_handlers(se);
    int loop = fuse_loop(f);
    fuse_remove_signal_handlers(se);
    fuse_unmount(f);
    fuse_destroy(f);
    Destroy(&mounted);   // when the loop ended before the kernel's farewell
    if (loop != 0) syslog(LOG_ERR, "%s: %s: the mount ended with an error", kProgram, options.image.c_str());
    return mounted.closeStatus ? hpfsfuse::kExitUnmountFailed : hpfsfuse::kExitOk;
}
