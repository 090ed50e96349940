// The active-run table in POSIX shared memory (shm_open), guarded by an
// flock on the shared object while a slot is read or changed.
#include "optimize/run_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "optimize/context.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace sorbek {
namespace {

constexpr uint32_t kMagic = 0x534F5242;  // "SORB"
constexpr size_t kPathBytes = 320;

// Which volume a slot is for. Drive letters are bindings of one process
// here, not names every process shares: two processes may each have their
// own volume on C:, so a slot is the volume's (the file or device bound,
// and the partition), and a dead run's pending step is finished only on
// the volume it was recorded on.
struct VolumeKey {
    uint64_t device;
    uint64_t inode;
    int32_t partition;
    uint32_t used;  // 1: the slot names a volume
};

struct SharedSlot {
    VolumeKey volume;
    int32_t pid;
    uint32_t user;
    uint64_t startTime;
    uint32_t pending;
    char tempPath[kPathBytes];
    char filePath[kPathBytes];
};

constexpr int kSlots = 64;

struct SharedTable {
    uint32_t magic;
    uint32_t slotBytes;
    SharedSlot slots[kSlots];
};

// This process's contexts, by drive letter: a slot's context is used only
// by the process that started the run. Written before the run starts and
// cleared after it ends, so QuitProg may read it from a signal handler.
OptimizerContext* volatile g_local[26];
// The shared slot this process holds for each drive letter, -1 for none.
int g_slot[26] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The start time of a process (clock ticks after boot, /proc/PID/stat
// field 22), 0 when it does not exist.
uint64_t StartTime(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i)
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

bool OwnerAlive(const SharedSlot& s) {
    if (s.pid <= 0) return false;
    if (kill(s.pid, 0) != 0 && errno == ESRCH) return false;
    uint64_t t = StartTime(s.pid);
    return t != 0 && t == s.startTime;  // else the pid now names another process
}

// The mapped table, created on first use; one per user, readable by none
// other, since its pending steps name files that a run renames.
SharedTable* Table(int* fd) {
    static std::mutex m;
    static SharedTable* table = nullptr;
    static int tableFd = -1;
    std::lock_guard lock(m);
    if (!table) {
        char name[64];
        std::snprintf(name, sizeof name, "/hpfs-sorbek-volumes-%u", unsigned(getuid()));
        int f = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (f < 0 && errno == ENOENT) {
            // A system without /dev/shm: the same table in a file of /tmp,
            // taken only when it is the user's own.
            char file[80];
            std::snprintf(file, sizeof file, "/tmp%s", name);
            f = open(file, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            struct stat st;
            if (f >= 0 && (fstat(f, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode))) {
                close(f);
                f = -1;
            }
        }
        if (f < 0) return nullptr;
        if (flock(f, LOCK_EX) != 0 || ftruncate(f, sizeof(SharedTable)) != 0) {
            close(f);
            return nullptr;
        }
        void* p = mmap(nullptr, sizeof(SharedTable), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
        if (p == MAP_FAILED) {
            flock(f, LOCK_UN);
            close(f);
            return nullptr;
        }
        auto* t = static_cast<SharedTable*>(p);
        if (t->magic != kMagic || t->slotBytes != sizeof(SharedSlot)) {
            std::memset(t, 0, sizeof *t);
            t->magic = kMagic;
            t->slotBytes = sizeof(SharedSlot);
        }
        flock(f, LOCK_UN);
        table = t;
        tableFd = f;
    }
    *fd = tableFd;
    return table;
}

struct Locked {
    int fd = -1;
    SharedTable* t = nullptr;
    Locked() {
        t = Table(&fd);
        if (t) flock(fd, LOCK_EX);
    }
    ~Locked() {
        if (t) flock(fd, LOCK_UN);
    }
};

int Index(char letter) {
    int c = std::toupper(static_cast<unsigned char>(letter));
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

void Copy(char* to, const std::string& from) {
    std::snprintf(to, kPathBytes, "%s", from.c_str());
}

// The volume bound to `letter`: its file or device and partition.
bool KeyOf(char letter, VolumeKey* key) {
    *key = VolumeKey{};
    const platform::DriveBinding* b = platform::FindDrive(letter);
    if (!b) return false;
    struct stat st;
    if (stat(b->path.c_str(), &st) != 0) return false;
    key->device = S_ISBLK(st.st_mode) ? uint64_t(st.st_rdev) : uint64_t(st.st_dev);
    key->inode = S_ISBLK(st.st_mode) ? 0 : uint64_t(st.st_ino);
    key->partition = b->partition;
    key->used = 1;
    return true;
}

bool SameVolume(const VolumeKey& a, const VolumeKey& b) {
    return a.used && b.used && a.device == b.device && a.inode == b.inode && a.partition == b.partition;
}

// The held slot of `letter` in this process, null when none.
SharedSlot* Held(SharedTable* t, char letter) {
    int i = Index(letter);
    if (i < 0 || g_slot[i] < 0) return nullptr;
    SharedSlot& s = t->slots[g_slot[i]];
    return s.pid == int32_t(getpid()) ? &s : nullptr;
}

}  // namespace

uint32_t ClaimSlot(char letter, OptimizerContext* context, PendingStep* left) {
    *left = PendingStep{};
    int i = Index(letter);
    if (i < 0) return ERROR_INVALID_DRIVE;
    VolumeKey key;
    if (!KeyOf(letter, &key)) return ERROR_INVALID_DRIVE;
    Locked l;
    if (!l.t) return 5;
    // The volume's own slot when it has one; else a slot no live run holds
    // and no dead run left a step in.
    int found = -1, spare = -1;
    for (int n = 0; n < kSlots; ++n) {
        const SharedSlot& s = l.t->slots[n];
        if (SameVolume(s.volume, key)) {
            found = n;
            break;
        }
        if (spare < 0 && !OwnerAlive(s) && (!s.volume.used || s.pending == kPendingNone)) spare = n;
    }
    if (found >= 0 && OwnerAlive(l.t->slots[found])) return 5;
    if (found < 0) {
        if (spare < 0) return 5;
        found = spare;
        l.t->slots[found] = SharedSlot{};
        l.t->slots[found].volume = key;
    }
    SharedSlot& s = l.t->slots[found];
    if (s.pending != kPendingNone) {
        left->state = s.pending;
        left->tempPath.assign(s.tempPath, strnlen(s.tempPath, kPathBytes));
        left->filePath.assign(s.filePath, strnlen(s.filePath, kPathBytes));
    }
    s.pid = int32_t(getpid());
    s.startTime = StartTime(getpid());
    s.user = context->user;
    g_slot[i] = found;
    g_local[i] = context;
    return 0;
}

void SetPending(char letter, const PendingStep& step) {
    Locked l;
    if (!l.t) return;
    SharedSlot* s = Held(l.t, letter);
    if (!s) return;
    Copy(s->tempPath, step.tempPath);
    Copy(s->filePath, step.filePath);
    s->pending = step.state;
}

void ReleaseSlot(char letter) {
    int i = Index(letter);
    if (i < 0) return;
    g_local[i] = nullptr;
    Locked l;
    if (!l.t) return;
    SharedSlot* s = Held(l.t, letter);
    g_slot[i] = -1;
    if (!s) return;
    s->pid = 0;
    s->startTime = 0;
    if (s->pending != kPendingMoveBack) {
        s->pending = kPendingNone;
        s->volume = VolumeKey{};
    }
}

OptimizerContext* FindRun(uint32_t user) {
    for (int i = 0; i < 26; ++i) {
        OptimizerContext* c = g_local[i];
        if (c && c->user == user) return c;
    }
    return nullptr;
}

}  // namespace sorbek
