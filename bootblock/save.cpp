/*
 * Copies the first 20 sectors of a volume into a save file. The drive is opened shared and must
 * pass CheckHPFS before its sectors are read, so a volume of another kind never replaces an
 * earlier save file. The image then goes to WriteImageFile in replace mode, and its outcome picks
 * the message and the exit code.
 */
#include <cstdio>

#include "bootblock/castella.h"
#include "bootblock/image_file.h"
#include "drive/drive_facts.h"
#include "drive/ruddock.h"

namespace castella {

int Save(DriveRecord* drive, const std::string& fileName) {
    char driveName[3] = {drive->letter, ':', 0};

    // Deny none: saving must work while the volume is in use.
    drive->openMode = kOpenModeShared;
    if (OpenDrive(drive) != 0) {
        printf("   Could not access drive %s\n\n", driveName);
        fprintf(stderr, "castella: %s %s\n", driveName, ruddock::LastOpenFailure());
        return kExitDone;
    }
    if (CheckHPFS(drive) != 0) {
        CloseDrive(drive);
        printf("   Drive %s is not a valid HPFS volume\n\n", driveName);
        return kExitDone;
    }
    // Only a failed file write changes this: an unreadable drive or a file that cannot be created
    // is reported but still ends with 0.
    int code = kExitDone;

    static uint8_t image[kImageBytes];
    int32_t sector = 0;
    if (SectorIO(drive, &sector, image, kImageSectors, kSectorRead) != 0) {
        printf("   Could not read drive %c:\n", drive->letter);
        printf("   Run CHKDSK to correct problem\n\n");
    } else {
        FileOutcome out = WriteImageFile(fileName, image, true);
        switch (out.result) {
        case FileResult::Ok:
            printf("   Create %s successful\n\n", fileName.c_str());
            break;
        case FileResult::CreateFailed:
            printf("   Could not create file %s\n", fileName.c_str());
            break;
        default:
            printf("   Could not write file %s\n", fileName.c_str());
            code = kExitWriteFailed;
            break;
        }
    }
    CloseDrive(drive);
    return code;
}

}  // namespace castella
