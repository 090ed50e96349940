#include <cstdio>
#include <cstring>

#include "bootblock/castella.h"
#include "bootblock/image_file.h"
#include "display/check_report.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "hpfs/repair.h"
#include "platform/doscalls.h"
#include "platform/keys.h"

namespace castella {

namespace {

// Keeps the sectors about to be replaced. Returns Ok only when the whole
// backup was written, synced and closed: the restore goes no further
// otherwise. *saved names the backup file.
FileResult WriteBackup(char letter, const uint8_t* current, std::string* saved) {
    std::string name = BackupFileName(letter, -1);
    FileOutcome out = WriteImageFile(name, current, false);
    if (out.result == FileResult::CreateFailed) {
        if (out.status == ERROR_OPEN_FAILED)
            printf("   %s already exists, will try alternative name\n", name.c_str());
        for (int i = 0; i <= 9 && out.result == FileResult::CreateFailed; ++i) {
            name = BackupFileName(letter, i);
            out = WriteImageFile(name, current, false);
        }
    }
    switch (out.result) {
    case FileResult::Ok:
        printf("   Old Bootblock saved to file %s\n", name.c_str());
        *saved = name;
        return FileResult::Ok;
    case FileResult::CreateFailed:
        printf("   Could not create old Bootblock file\n");
        if (out.status == ERROR_OPEN_FAILED)
            printf("   OLDCSTLA.%cDR and OLDCSTLA.%cD0 through OLDCSTLA.%cD9\n"
                   "   may already exist in current directory.  One or more\n"
                   "   of these files should be removed.\n",
                   letter, letter, letter);
        return FileResult::CreateFailed;
    default:
        printf("   Could not write file %s\n", name.c_str());
        return FileResult::WriteFailed;
    }
}

// A write of the restore failed, or did not reach stable storage.
void ReportWriteFailure(char letter, uint32_t code, const std::string& backup) {
    printf("   Could not write drive %c:  code %u\n"
           "   The restore is not complete; the replaced sectors are in %s\n\n",
           letter, unsigned(code), backup.c_str());
}

// The lock warning: C continues without the lock, any other key stops.
bool ContinueWithoutLock(char letter) {
    printf("   Cannot lock drive %c:\n"
           "   Another process may be using the drive\n"
           "   Because of the nature of the Bootblock replacement\n"
           "   process, Castella.exe must have exclusive access\n"
           "   to the drive.  Please close all applications currently\n"
           "   using drive %c:.\n\n",
           letter, letter);
    printf("   Hit \"C\" to continue, any other key to quit\n");
    fflush(stdout);
    int key = keys::ReadKey();
    if (key == 'c' || key == 'C') {
        printf("\n");
        return true;
    }
    return false;
}

}  // namespace

int Restore(DriveRecord* drive, const std::string& fileName) {
    char driveName[3] = {drive->letter, ':', 0};

    drive->openMode = kOpenModeExclusive;
    drive->debugFlags |= kDebugAltOpen;
    uint32_t rc = OpenDrive(drive);
    drive->debugFlags &= ~kDebugAltOpen;
    if (rc != 0) {
        printf("   Could not access drive %s\n\n", driveName);
        fprintf(stderr, "castella: %s %s\n", driveName, ruddock::LastOpenFailure());
        return kExitDone;
    }

    ImageReader saveFile;
    if (saveFile.Open(fileName).result != FileResult::Ok) {
        printf("   Could not find %s\n   File must be in current directory\n\n", fileName.c_str());
        return kExitDone;
    }

    static uint8_t current[kImageBytes];
    int32_t sector = 0;
    if (SectorIO(drive, &sector, current, kImageSectors, kSectorRead) != 0) {
        printf("   Could not read drive %c:\n", drive->letter);
        return kExitDone;
    }

    if (LockDrive(drive) != 0) {
        fprintf(stderr, "castella: %s cannot be locked: %s\n", driveName, ruddock::LastLockFailure());
        if (!ContinueWithoutLock(drive->letter)) return kExitDone;
    }

    if (current[0] != 0xF6) {
        printf("   In order to guarantee the accuracy of the drive parameters\n"
               "   returned by the operating system, it is strongly recommended\n"
               "   that you delete and recreate the volume with FDISK, then\n"
               "   reboot the computer before replacing the Bootblock.\n\n"
               "   Do you want to continue?\n\n");
        if (!AskYesNo()) return kExitDone;
    }

    std::string backup;
    if (FileResult kept = WriteBackup(drive->letter, current, &backup); kept != FileResult::Ok) {
        printf("\n     Will only execute restore procedure\n"
               "   if current Castella can be saved to disk\n\n");
        // A backup that could not be created at all (every name taken)
        // is a refusal; one whose write failed is a failed write.
        return kept == FileResult::WriteFailed ? kExitWriteFailed : kExitDone;
    }

    static uint8_t image[kImageBytes];
    FileOutcome got = saveFile.Read(image);
    saveFile.Close();
    if (got.result == FileResult::ReadFailed) {
        printf("   Could not read %s\n\n", fileName.c_str());
        return kExitDone;
    }
    if (got.result == FileResult::TooShort) {
        printf("   %s is not a valid Castella file\n\n", fileName.c_str());
        return kExitDone;
    }

    // The image is written exactly as it was saved.
    drive->debugFlags |= kDebugRestoreWrite;
    sector = 0;
    uint32_t written = SectorIO(drive, &sector, image, kImageSectors, kSectorWrite);
    drive->debugFlags &= ~kDebugRestoreWrite;
    if (written != 0) {
        // The volume may hold part of the image now: nothing more is
        // written to it, and the backup puts the old sectors back.
        ReportWriteFailure(drive->letter, written, backup);
        CloseDrive(drive);
        return kExitWriteFailed;
    }

    // The boot record copy was read when the drive was opened, before the
    // restore. The checks and repairs below must judge the boot record now
    // on disk, or a repair would write a boot record rebuilt from the
    // damaged one over the one just restored.
    memcpy(&drive->obr, image, sizeof drive->obr);

    BeginFormat(drive, memcmp(image + 54, "HPFS", 4) == 0 ? "HPFS" : "FAT");

    // The first failing write of the repairs is the one reported.
    uint32_t failed = 0;
    CheckHPFS(drive);
    if (CheckBootRecord(drive) != 0) {
        FixOBR(drive);
        failed = uint32_t(WriteOBR(drive, 1));
    }
    if (CheckPartTable(drive) != 0) {
        FixPartTable(drive);
        // 1: no partition sector known, nothing to write.
        uint32_t rc = uint32_t(WritePartTable(drive));
        if (!failed && rc != uint32_t(kWritePartNoTable)) failed = rc;
    }
    // Only what reached stable storage has been restored.
    uint32_t flushed = FlushDrive(drive);
    if (!failed) failed = flushed;
    if (failed) {
        ReportWriteFailure(drive->letter, failed, backup);
        CloseDrive(drive);
        return kExitWriteFailed;
    }

    uint32_t check = CheckHPFS(drive);
    if (check == 0)
        printf("   Restore successful\n");
    else
        DisplayCheckHPFSError(check);
    CloseDrive(drive);
    return kExitDone;
}

bool AskYesNo() {
    printf("     Please type Y or N\n\n");
    fflush(stdout);
    return keys::AskYesNo();
}

}  // namespace castella
