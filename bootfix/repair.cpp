// The repair procedure: show, diagnose, correct, edit, write. Every change
// is made in the drive record's copies first and reaches the disk only
// after a yes, except the spareblock's dirty flag, which is cleared on an
// HPFS volume without asking.
#include <cstdio>
#include <cstring>

#include "bootfix/ravelin.h"
#include "display/quillon.h"
#include "drive/check_findings.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "hpfs/repair.h"
#include "platform/doscalls.h"

namespace ravelin {

namespace {

constexpr uint32_t kBuildDebugFlags = 0;
constexpr uint32_t kBpbCopyBytes = 28;  // boot record offsets 11..38

void CannotContinue() { std::printf("   Ravelin cannot continue\n\n"); }

void ShowBootRecord(DriveRecord* drive) {
    DisplayOBR(&drive->obr, kDisplayAtCursor, kDisplayAtCursor, 0x07);
}

void ReportGood(DriveRecord* drive) {
    if (CheckBootRecord(drive) == 0)
        std::printf("\r   The OS/2 Boot Record is good\n");
    else
        std::printf("\r   The OS/2 Boot Record is not good\n");
}

int32_t Fix(DriveRecord* drive, const Options& options) {
    if (options.keepBootstrap) drive->debugFlags |= kDebugKeepBootCode;
    return FixOBR(drive);
}

// The lines of the FAT check's failures; the type bits have none.
void ReportFatCheck(uint32_t result) {
    for (const CheckFinding& row : kFatCheckFindings)
        if ((result & row.bit) && row.line) std::printf("%s", row.line);
}

// Which file system the volume holds: what the checks say, then what the
// user says. False when the input ended before an answer.
bool ChooseFileSystem(DriveRecord* drive) {
    CheckHPFS(drive);
    if (!drive->isHPFS) CheckFAT(drive);
    if (drive->isHPFS)
        std::printf("   Drive appears to have an HPFS format\n");
    else if (drive->isFAT)
        std::printf("   Drive appears to have a FAT format\n");
    else
        std::printf("   Drive does not appear to be formatted\n");

    switch (AskHpfsOrFat()) {
    case 'H': {
        drive->isFAT = 0;
        uint32_t result = CheckHPFS(drive);
        drive->isHPFS = 1;
        if (result) DisplayCheckHPFSError(result);
        return true;
    }
    case 'F': {
        drive->isHPFS = 0;
        uint32_t result = CheckFAT(drive);
        drive->isFAT = 1;
        ReportFatCheck(result);
        return true;
    }
    default:
        return false;
    }
}

// A write counts once it is on stable storage: the flush after it may
// still fail (29, or what the device reports).
int32_t Durable(DriveRecord* drive, int32_t written) {
    if (written) return written;
    return int32_t(FlushDrive(drive));
}

// The spareblock's status word, cleared without a question; a failed
// write is reported all the same. False when it failed.
bool CleanSpareblock(DriveRecord* drive) {
    int32_t rc = CleanSpare(drive);
    if (rc == kCleanSpareNothing) return true;
    rc = Durable(drive, rc);
    if (rc) std::printf("   Write to spareblock failed rc = %u\n", unsigned(rc));
    return rc == 0;
}

// False when the write or its flush failed.
bool WriteBootRecord(DriveRecord* drive) {
    // The system must use the parameters about to be written for the
    // write itself.
    hpfs::DeviceParams params = drive->deviceBPB;
    std::memcpy(&params, reinterpret_cast<const uint8_t*>(&drive->obr) + hpfs::kBpbOffset, kBpbCopyBytes);
    SetDeviceParams(drive, &params, kParamsSetMedium);
    int32_t rc = Durable(drive, WriteOBR(drive, 1));
    if (rc == 0) return true;
    std::printf("   Write to boot record failed.  ");
    if (rc == int32_t(ERROR_WRITE_PROTECT))
        std::printf("Disk is Write Protected.\n");
    else if (rc == int32_t(ERROR_SECTOR_NOT_FOUND))
        std::printf("Sector not found.\n");
    else
        std::printf("Return Code %d\n", rc);
    return false;
}

// False when the write of the table or its flush failed. A volume with no
// partition sector known (a GPT partition) gets the message with rc = 1,
// but nothing was written nor failed to be, as in castella's restore.
bool WritePartitionTable(DriveRecord* drive) {
    FixPartTable(drive);
    int32_t rc = WritePartTable(drive);
    if (rc == 0) rc = Durable(drive, rc);
    if (rc) std::printf("   Write to partition table failed rc = %u\n", unsigned(rc));
    return rc == 0 || rc == kWritePartNoTable;
}

}  // namespace

int Repair(DriveRecord* drive, const Options& options) {
    const char letter = options.drive;

    uint32_t rc = DosQueryFSAttach(letter);
    if (rc != NO_ERROR && rc != ERROR_SECTOR_NOT_FOUND) {
        std::printf("  drive not found  rc = %d\n", int(rc));
        CannotContinue();
        return kExitNoDrive;
    }

    drive->openMode = kOpenModeExclusive;
    drive->debugFlags = kBuildDebugFlags | kDebugAltOpen;
    rc = OpenDrive(drive);
    drive->debugFlags &= ~kDebugAltOpen;
    if (rc) {
        std::printf("   Drive %c: is in use by another process\n\n", letter);
        CannotContinue();
        std::fprintf(stderr, "ravelin: %c: %s\n", letter, ruddock::LastOpenFailure());
        return kExitOpenFailed;
    }

    if (LockDrive(drive)) {
        std::printf("   Could not lock drive %c:\n", letter);
        std::fprintf(stderr, "ravelin: %c: cannot be locked, going on without the lock: %s\n", letter,
                     ruddock::LastLockFailure());
    }

    if (options.sizeKB && SetMediaSize(drive, options.sizeKB))
        SetDeviceParams(drive, &drive->deviceBPB, kParamsSetMedium);

    std::printf("                    The current Boot Record on drive %c:\n\n", letter);
    ShowBootRecord(drive);
    std::printf("\n   Please indicate whether the above information is\n   correct for drive %c:\n\n", letter);
    if (AskYesNo()) {
        CheckHPFS(drive);
        bool written = !drive->isHPFS || CleanSpareblock(drive);
        CloseDrive(drive);
        return written ? kExitDone : kExitWriteFailed;
    }

    if (!ChooseFileSystem(drive)) {
        CannotContinue();
        CloseDrive(drive);
        return kExitDone;
    }

    if (CheckBootRecord(drive) == 0) {
        std::printf("\r   The OS/2 Boot Record is good\n");
        if (!drive->partitioned) {
            int32_t fixed = Fix(drive, options);
            if (fixed & kFixOBRReplaced)
                std::printf("   Ravelin has added the boot-through bootstrap program\n");
            if (fixed & kFixOBRKeptCorrupt)
                std::printf("   Bootstrap code was found to be corrupted but was not replaced\n");
        }
    } else {
        std::printf("\r   The OS/2 Boot Record is not good\n");
        std::printf("   Do you want Ravelin to modify the OS/2 Boot Record?\n");
        if (AskYesNo()) {
            int32_t fixed = Fix(drive, options);
            if (fixed & kFixOBRKeptCorrupt)
                std::printf("   Bootstrap code was found to be corrupted but was not replaced\n");
            else
                std::printf("   Corrected OBR:\n\n");
            ShowBootRecord(drive);
            std::printf("\n   The OS/2 Boot Record has been corrected\n");
        }
    }

    std::printf("   Do you want to modify the OS/2 Boot Record?\n");
    if (AskYesNo()) {
        ModifyOBR(drive);
        std::printf("   Modified OBR:\n\n");
        ShowBootRecord(drive);
        std::printf("\n");
    }

    ReportGood(drive);

    // A failed write does not stop the run (the next question may still
    // be wanted), but the run then does not end as a success.
    bool written = true;
    std::printf("   Do you want to write the OS/2 Boot Record to disk?\n");
    if (AskYesNo()) written = WriteBootRecord(drive);

    if (!drive->removable) {
        std::printf("   Do you want to write the Partition Table to disk?\n");
        if (AskYesNo() && !WritePartitionTable(drive)) written = false;
    }

    if (drive->isHPFS && !CleanSpareblock(drive)) written = false;
    CloseDrive(drive);
    return written ? kExitDone : kExitWriteFailed;
}

}  // namespace ravelin
