// Sharing and locking of a bound drive across processes.
//
// An open drive holds a shared flock(2) lock on its image or device, so
// every process sees who has it open. LockDrive makes the lock exclusive:
// it fails with 108 (drive locked) while another process has the drive
// open, and while it is held no other process can open the drive (32,
// sharing violation). The open's sharing mode alone keeps nobody out: the
// programs that need the drive to themselves lock it, and those that can
// go on without the lock (the repair and restore programs ask) still get
// their open. On a block device LockDrive also opens the device with
// O_EXCL, which Linux refuses while the device or one of its partitions is
// mounted or otherwise claimed, so a mounted volume is never locked for
// raw writing. UnlockDrive flushes and returns to the shared lock. Media
// in memory follow the same rules among the drive records of this process.
//
// A locked drive may let read-only opens of its volume by this same
// process in (ShareWithReadersInProcess): the file system engine does, so
// that the optimizer, which reads the volume's sectors itself while it
// moves files through the engine, can open the drive. Such an open takes
// no lock (its own flock would conflict with the holder's), and the
// holder's exclusive lock keeps every other process out as before. The
// registry of those holders is process-local, keyed by the file that
// carries the lock (device and inode) or by a memory medium's name.
//
// A loop device and the image behind it are one volume: the flock of a
// loop device (or of one of its partitions) is taken on its backing file,
// where an open of the image takes it too. LockDrive refuses a volume that
// the system has mounted or uses as swap, directly, through a loop device
// or through an overlapping partition (mounts.h); a partition of a whole
// disk is claimed with O_EXCL through its own node, so an unrelated
// mounted partition of the same disk does not keep it from being locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <mutex>

#include "drive/drive_facts.h"
#include "drive/mounts.h"
#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"
#include "platform/doscalls.h"

namespace ruddock {
namespace {

constexpr uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED

// A plain buffer, so it is still there when exit handlers run.
thread_local char lastLockFailure[512];

// Lock state of memory media, keyed by binding path.
struct MemLock {
    int shared = 0;
    int exclusive = 0;
};
std::mutex memMutex;
std::map<std::string, MemLock>& MemLocks() {
    static auto* locks = new std::map<std::string, MemLock>;  // outlives the exit handlers
    return *locks;
}

int LockFdOf(const RuddockState* st) {
    if (st->identityFd >= 0) return st->identityFd;
    return st->medium ? st->medium->LockFd() : -1;
}

bool UsesFlock(const RuddockState* st) { return LockFdOf(st) >= 0; }

bool Flock(const RuddockState* st, int op) {
    for (;;) {
        if (::flock(LockFdOf(st), op | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Moves this drive's memory lock between shared (false) and exclusive
// (true), or takes (from null) or drops (to null) it; false when the other
// holders do not allow it.
enum class Kind { None, Shared, Exclusive };
bool MemMove(const RuddockState* st, Kind from, Kind to) {
    std::lock_guard<std::mutex> lock(memMutex);
    MemLock& l = MemLocks()[st->binding.path];
    int shared = l.shared - (from == Kind::Shared), excl = l.exclusive - (from == Kind::Exclusive);
    if (to == Kind::Exclusive && (shared || excl)) return false;
    if (to == Kind::Shared && excl) return false;
    l.shared = shared + (to == Kind::Shared);
    l.exclusive = excl + (to == Kind::Exclusive);
    return true;
}

// Locked drives of this process that let its read-only opens in, by key:
// how many, and the process that registered them (a child made by fork
// inherits the memory, not the right).
struct Sharing {
    int holders = 0;
    pid_t process = 0;
};
std::map<std::string, Sharing>& SharingHolders() {
    static auto* holders = new std::map<std::string, Sharing>;  // outlives the exit handlers
    return *holders;
}

// What identifies the volume's lock: the file that carries the flock, or
// the memory medium's name; "" when there is none.
std::string LockKey(const RuddockState* st) {
    if (!st->medium) return "";
    if (!UsesFlock(st)) return "m:" + st->binding.path;
    struct stat sb {};
    if (::fstat(LockFdOf(st), &sb) != 0) return "";
    std::string key = "f:";
    key += std::to_string(uint64_t(sb.st_dev));
    key += ':';
    key += std::to_string(uint64_t(sb.st_ino));
    return key;
}

bool HolderShares(const RuddockState* st) {
    std::string key = LockKey(st);
    if (key.empty()) return false;
    std::lock_guard<std::mutex> lock(memMutex);
    auto it = SharingHolders().find(key);
    return it != SharingHolders().end() && it->second.holders > 0 && it->second.process == ::getpid();
}

void StopSharing(RuddockState* st) {
    if (st->sharedKey.empty()) return;
    std::lock_guard<std::mutex> lock(memMutex);
    auto it = SharingHolders().find(st->sharedKey);
    if (it != SharingHolders().end() && --it->second.holders <= 0) SharingHolders().erase(it);
    st->sharedKey.clear();
}

bool Take(const RuddockState* st, Kind from, Kind to) {
    if (!st->medium) return true;
    if (UsesFlock(st)) return to == Kind::None ? ::flock(LockFdOf(st), LOCK_UN) == 0
                                              : Flock(st, to == Kind::Exclusive ? LOCK_EX : LOCK_SH);
    return MemMove(st, from, to);
}

}  // namespace

uint32_t AcquireShareLock(DriveRecord* drive) {
    RuddockState* st = drive->ruddock;
    if (st->medium && st->medium->IsBlockDevice() && st->identityFd < 0) {
        std::string file = LoopBackingFile(st->medium->LockFd());
        // A backing file that cannot be opened leaves the lock on the
        // device: still exclusive among the openers of the device.
        if (!file.empty()) st->identityFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (Take(st, Kind::None, Kind::Shared)) return NO_ERROR;
    // Held by this process, which lets its readers in: read-only opens of
    // the medium itself (not of a copy kept in memory) only.
    const bool readOnly = (drive->openMode & 0x7) == 0;
    if (readOnly && !st->binding.writesInMemory && HolderShares(st)) {
        st->guestOfHolder = true;
        return NO_ERROR;
    }
    return ERROR_SHARING_VIOLATION;
}

std::string VolumeMountedUse(const RuddockState* st) {
    if (!st || !st->medium || st->medium->LockFd() < 0) return "";
    return MountedUse(st->medium->LockFd(), st->volumeStart * 512, st->volumeSectors * 512);
}

void SetLastLockFailure(const std::string& why) {
    std::snprintf(lastLockFailure, sizeof lastLockFailure, "%s", why.c_str());
}

const char* LastLockFailure() { return lastLockFailure; }

void ReleaseLocks(DriveRecord* drive) {
    RuddockState* st = drive->ruddock;
    if (!st) return;
    StopSharing(st);
    if (st->exclusiveFd >= 0) {
        ::close(st->exclusiveFd);
        st->exclusiveFd = -1;
    }
    if (!st->guestOfHolder) Take(st, st->locked ? Kind::Exclusive : Kind::Shared, Kind::None);
    st->guestOfHolder = false;
    st->locked = false;
    if (st->identityFd >= 0) {
        ::close(st->identityFd);
        st->identityFd = -1;
    }
}

}  // namespace ruddock

using namespace ruddock;

extern "C" uint32_t LockDrive(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;  // not open
    TraceLine(drive, kDebugEntry, "lockdrive\n");
    lastLockFailure[0] = '\0';
    if (st->guestOfHolder) {
        SetLastLockFailure(st->binding.path + " is locked by another user of it in this process");
        TraceLine(drive, kDebugFailures, "LockDrive %c: %s\n", drive->letter, lastLockFailure);
        return ERROR_DRIVE_LOCKED;
    }
    if (st->locked || !st->medium) {
        st->locked = true;
        return 0;
    }
    const std::string& path = st->binding.path;
    // Asked afresh: the volume may have been mounted since it was opened.
    if (std::string use = VolumeMountedUse(st); !use.empty()) {
        SetLastLockFailure(path + ": " + use + "; unmount it (and detach its loop device) before writing to it");
        TraceLine(drive, kDebugFailures, "LockDrive %c: %s\n", drive->letter, lastLockFailure);
        return ERROR_DRIVE_LOCKED;
    }
    if (!Take(st, Kind::Shared, Kind::Exclusive)) {
        // Converting a flock may drop the shared lock on the way; take it back.
        if (UsesFlock(st)) Take(st, Kind::None, Kind::Shared);
        SetLastLockFailure(path + " is open in another process (directly or through a loop device); "
                                  "let that process finish first");
        TraceLine(drive, kDebugFailures, "LockDrive %c: %s\n", drive->letter, lastLockFailure);
        return ERROR_DRIVE_LOCKED;
    }
    if (st->medium->IsBlockDevice()) {
        // The whole device, or the partition's own node: the disk of a
        // partition is claimed by every mounted partition on it.
        std::string node = st->volumeStart == 0 ? path : PartitionNode(st->medium->LockFd(), st->volumeStart);
        if (!node.empty()) {
            int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (fd < 0) {
                int e = errno;
                SetLastLockFailure(node + " is claimed by the system (" + std::strerror(e) +
                                   "): mounted, or held by another driver; release it first");
                TraceLine(drive, kDebugFailures, "LockDrive %c: %s\n", drive->letter, lastLockFailure);
                Take(st, Kind::Exclusive, Kind::Shared);
                return ERROR_DRIVE_LOCKED;
            }
            st->exclusiveFd = fd;
        }
    }
    st->locked = true;
    return 0;
}

extern "C" uint32_t UnlockDrive(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    TraceLine(drive, kDebugEntry, "unlockdrive\n");
    if (!st->locked) return 0;
    StopSharing(st);
    uint32_t flushed = FlushWritten(st);
    if (st->medium) {
        if (st->exclusiveFd >= 0) {
            ::close(st->exclusiveFd);
            st->exclusiveFd = -1;
        }
        Take(st, Kind::Exclusive, Kind::Shared);
    }
    st->locked = false;
    return flushed;  // unlocked either way; nonzero: the data is not durable
}

uint32_t ruddock::ShareWithReadersInProcess(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    if (!st->locked || st->guestOfHolder) return kNotLocked;
    if (!st->sharedKey.empty() || !st->medium) return NO_ERROR;
    std::string key = LockKey(st);
    if (key.empty()) return kNotLocked;
    std::lock_guard<std::mutex> lock(memMutex);
    Sharing& sharing = SharingHolders()[key];
    if (sharing.process != ::getpid()) sharing = Sharing{0, ::getpid()};  // left by the parent of a fork
    ++sharing.holders;
    st->sharedKey = key;
    return NO_ERROR;
}
