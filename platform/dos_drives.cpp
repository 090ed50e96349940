// Drive letters: only those bound with --drive exist.
#include <unistd.h>

#include <cctype>

#include "platform/dos_errors.h"
#include "platform/drive_state.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/mounted_drive.h"
#include "platform/provider_files.h"

namespace {
// Drive numbers count from 1 for A:, so a number's bit in a drive map is one less than the number.
constexpr uint32_t kStartDrive = 3;  // C:
uint32_t g_currentDrive = kStartDrive;

const platform::DriveBinding* Find(char letter) { return platform::FindDrive(letter); }

// The range test comes first so that the computed letter stays within A to Z: number 5 gives 'E',
// while 0 and 27 are refused without a table search.
bool Bound(uint32_t number) {
    return number >= 1 && number <= 26 && Find(char('A' + number - 1)) != nullptr;
}
}  // namespace

void platform::ResetCurrentDrive() { g_currentDrive = kStartDrive; }

extern "C" {

uint32_t DosQueryCurrentDisk(uint32_t* driveNumber, uint32_t* logicalMap) {
    if (!driveNumber || !logicalMap) return ERROR_INVALID_PARAMETER;
    // Bit 0 stands for A:. The current drive's bit is set even when no binding names it, so with
    // C: current and only E: bound the map is 4 + 16 = 20.
    uint32_t map = 1u << (g_currentDrive - 1);
    for (uint32_t n = 1; n <= 26; ++n)
        if (Bound(n)) map |= 1u << (n - 1);
    *driveNumber = g_currentDrive;
    *logicalMap = map;
    return NO_ERROR;
}

uint32_t DosSetDefaultDisk(uint32_t driveNumber) {
    if (!Bound(driveNumber)) return ERROR_INVALID_DRIVE;
    g_currentDrive = driveNumber;
    return NO_ERROR;
}

uint32_t DosSetCurrentDir(const char* dir) {
    if (!dir || !*dir) return ERROR_PATH_NOT_FOUND;
    // A provider that takes the name decides the result alone. The length test, the mounted drives
    // and the host's chdir follow in that order.
    if (uint32_t rc; platform::provided::SetCurrentDir(dir, &rc)) return rc;
    if (uint32_t rc = platform::CheckNameLength(dir)) return rc;
    bool mounted = false;
    uint32_t rc = platform::SetMountedCurrentDir(dir, &mounted);
    if (mounted) return rc;
    if (chdir(dir) != 0) return platform::DirErrno(errno);
    return NO_ERROR;
}

uint32_t DosQueryFSAttach(char letter) {
    unsigned char c = static_cast<unsigned char>(letter);
    if (!isalpha(c)) return ERROR_INVALID_DRIVE;
    const platform::DriveBinding* b = Find(char(toupper(c)));
    if (!b) return ERROR_INVALID_DRIVE;
    // Only a binding with a mount directory has something to compare with its device; one without
    // it is reported as attached once it is found.
    if (!b->mountDir.empty() && !platform::MountMatchesDevice(*b)) return ERROR_INVALID_DRIVE;
    return NO_ERROR;
}

}  // extern "C"
