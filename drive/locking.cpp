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
// A loop device and the image behind it are one volume: the flock of a
// loop device (or of one of its partitions) is taken on its backing file,
// where an open of the image takes it too. LockDrive refuses a volume that
// the system has mounted or uses as swap, directly, through a loop device
// or through an overlapping partition (mounts.h); a partition of a whole
// disk is claimed with O_EXCL through its own node, so an unrelated
// mounted partition of the same disk does not keep it from being locked.
#include <fcntl.h>
#include <sys/file.h>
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
    return Take(st, Kind::None, Kind::Shared) ? NO_ERROR : ERROR_SHARING_VIOLATION;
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
    if (st->exclusiveFd >= 0) {
        ::close(st->exclusiveFd);
        st->exclusiveFd = -1;
    }
    Take(st, st->locked ? Kind::Exclusive : Kind::Shared, Kind::None);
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
