// The entry points: DefragDisk, QuitProg, CloseHandles.
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <new>

#include "drive/ruddock.h"
#include "optimize/run_table.h"
#include "optimize/steps.h"
#include "optimize/volume_map.h"
#include "platform/doscalls.h"

namespace sorbek {

// The host's idle classes as far as they go without privileges: the
// thread's CPU policy SCHED_IDLE (or nice 19) through DosSetPriority and
// its I/O class idle; for the critical few calls, normal CPU policy and
// the highest best-effort I/O level, which an unprivileged thread may take.
namespace {
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
void SetIoPriority(int ioClass, int level) {
    syscall(SYS_ioprio_set, kIoprioWhoProcess, int(syscall(SYS_gettid)), (ioClass << kIoprioClassShift) | level);
}

// What a run that died left half done: a temporary file beside its file is
// deleted, a temporary file that is its file's only copy renamed back.
// False when that rename fails (callback 105), and the step stays recorded.
bool FinishLeftStep(OptimizerContext* c, const PendingStep& left) {
    if (left.state == kPendingNone) return true;
    const bool file = FileExists(left.filePath), temp = FileExists(left.tempPath);
    if (left.state == kPendingMoveBack && !file && temp) {
        if (DosMove(left.tempPath.c_str(), left.filePath.c_str()) != 0) {
            c->Call(kDefragMoveFailed, left.tempPath, left.filePath);
            SetPending(c->drive.letter, left);
            return false;
        }
    } else if (left.state == kPendingTemp && file && temp) {
        DosForceDelete(left.tempPath.c_str());
    }
    SetPending(c->drive.letter, PendingStep{});
    return true;
}

}  // namespace

void SetIdlePriority() {
    DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
    SetIoPriority(kIoprioClassIdle, 0);
}

void SetCriticalPriority() {
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
    SetIoPriority(kIoprioClassBestEffort, 0);
}

}  // namespace sorbek

using namespace sorbek;

extern "C" uint32_t DefragDisk(uint32_t user, const DefragRequest* request) {
    if (!request) return ERROR_INVALID_PARAMETER;
    const char letter = char(std::toupper(static_cast<unsigned char>(request->drive)));
    if (letter < 'A' || letter > 'Z') return ERROR_INVALID_DRIVE;
    auto* c = new (std::nothrow) OptimizerContext;
    if (!c) return ERROR_NOT_ENOUGH_MEMORY;
    c->user = user;
    c->callback = request->callback;
    c->driveName[0] = letter;
    c->status = "Optimizing C:";
    c->status[11] = letter;
    ClearDriveRecord(&c->drive);
    c->drive.letter = letter;
    c->drive.openMode = kOpenModeReadOnly;
    c->drive.debugFlags = 0;

    PendingStep left;
    if (ClaimSlot(letter, c, &left) != 0) {
        delete c;
        return 5;
    }
    auto fail = [&](uint32_t rc) {
        if (c->driveOpen) CloseDrive(&c->drive);
        FreeBitmaps(c);
        ReleaseSlot(letter);
        delete c;
        return rc;
    };
    SetIdlePriority();
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);

    uint32_t number = 0, map = 0;
    if (DosQueryCurrentDisk(&number, &map) != 0 || !(map & (1u << (letter - 'A'))) || DosQueryFSAttach(letter) != 0)
        return fail(ERROR_INVALID_DRIVE);
    if (uint32_t rc = OpenDrive(&c->drive)) {
        if (rc > 1) CloseDrive(&c->drive);
        return fail(5);
    }
    c->driveOpen = true;
    if (CheckHPFS(&c->drive) != 0) return fail(26);
    LoadCaseMap(c);
    if (DosSetDefaultDisk(uint32_t(letter - 'A' + 1)) != 0) return fail(3);
    if (AllocBitmaps(c) != 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!FinishLeftStep(c, left)) return fail(5);

    c->Call(kDefragStatus, c->status);
    std::string dirPath = std::string(c->driveName) + "\\";
    uint32_t dnode = c->drive.rootDnode;
    if (request->startDirectory && *request->startDirectory) {
        std::string start = request->startDirectory;
        while (start.size() > 1 && (start.back() == '\\' || start.back() == '/')) start.pop_back();
        uint32_t top = 0;
        if (start != "\\" && FindStartDir(c, start, &top)) {
            dnode = top;
            dirPath = std::string(c->driveName) + start + "\\";
        }
    }
    ReadBitmaps(c);
    DrawMap(c);
    c->Call(kDefragStatus, c->status);

    for (auto& s : c->ring) s = RingSlot{};
    c->replacePending = false;
    WalkDirectory(c, dnode, dirPath, 0, true);
    c->abortRequested = false;

    ReadBitmaps(c);
    DrawMap(c);
    FreeBitmaps(c);
    c->Call(kDefragEnd, intptr_t(&c->counters), 0);
    CloseHandles(c);
    ReleaseSlot(letter);
    delete c;
    return 0;
}

extern "C" intptr_t QuitProg(uint32_t user) {
    OptimizerContext* c = FindRun(user);
    if (!c) return 26;
    c->abortRequested = true;
    return intptr_t(c);
}

extern "C" OptimizerContext* CloseHandles(OptimizerContext* c) {
    if (!c) return c;
    for (FileRecord* r : {&c->current, &c->temp}) {
        if (r->open) {
            r->open = false;
            DosClose(r->handle);
            r->handle = kNotOpen;
        }
    }
    if (c->temp.Exists()) {
        const std::string tempPath = c->temp.relativePath, filePath = c->current.relativePath;
        // The temporary file goes only while the file itself is there; it
        // is renamed back only when this run deleted the file.
        if (c->current.size != 0 || c->current.name.empty()) {
            if (FileExists(filePath) && DeleteTempFile(c, &c->temp) != 0)
                c->Call(kDefragTempDeleteAtClose, tempPath, filePath);
        } else {
            if (DosMove(tempPath.c_str(), filePath.c_str()) != 0) {
                c->Call(kDefragMoveFailed, tempPath, filePath);
            } else {
                c->temp = FileRecord{};
                SetPending(c->drive.letter, PendingStep{});
            }
        }
        c->tempName.clear();
    }
    if (c->driveOpen) {
        CloseDrive(&c->drive);
        c->driveOpen = false;
    }
    FreeBitmaps(c);
    return c;
}

extern "C" void* SorbekOrdinal(uint32_t ordinal) {
    switch (ordinal) {
    case 1: return reinterpret_cast<void*>(&DefragDisk);
    case 2: return reinterpret_cast<void*>(&QuitProg);
    case 3: return reinterpret_cast<void*>(&CloseHandles);
    default: return nullptr;
    }
}
