// What every front end's open does before the engine sees the volume, and
// the meaning of statuses.
#include "fsglue/volume.h"

#include <cerrno>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "fsglue/engine_volume.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace fsglue {

namespace {

// The letter the front ends bind their one volume to.
constexpr char kLetter = 'H';

// A volume the system has mounted is refused even for reading: the
// system's picture of it is newer than its sectors, and a write under it
// would destroy it. Asked on a read-only open that keeps nothing locked.
bool MountedElsewhere(char letter, std::string* message) {
    DriveRecord drive{};
    ClearDriveRecord(&drive);
    drive.letter = letter;
    drive.openMode = kOpenModeReadOnly;
    if (uint32_t rc = OpenDrive(&drive)) {
        const char* why = ruddock::LastOpenFailure();
        std::string reason = why && *why ? std::string(why) : Describe(rc);
        // The drive letter is the front ends' own business, not the user's.
        std::string prefix = "drive ";
        prefix += letter;
        prefix += ": ";
        if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
        *message = "cannot open: ";
        *message += reason;
        return true;
    }
    ruddock::DriveFacts facts;
    bool mounted = ruddock::GetDriveFacts(&drive, &facts) && !facts.mountedUse.empty();
    if (mounted) *message = facts.mountedUse + "; unmount it (and detach its loop device) first";
    CloseDrive(&drive);
    return mounted;
}

}  // namespace

std::unique_ptr<Volume> OpenVolume(const OpenOptions& options, std::string* message) {
    platform::DriveBinding binding;
    binding.letter = kLetter;
    binding.path = options.image;
    binding.partition = options.partition;
    binding.writesInMemory = options.dryRun;
    platform::BindDrive(binding);
    if (MountedElsewhere(kLetter, message)) return nullptr;
    return OpenEngineVolume(kLetter, options.readOnly, options.undoFile, message);
}

std::unique_ptr<Volume> OpenBoundVolume(char letter, bool readOnly, std::string* message) {
    if (!platform::FindDrive(letter)) {
        *message = std::string("drive ") + letter + ": is not bound";
        return nullptr;
    }
    if (MountedElsewhere(letter, message)) return nullptr;
    // The drive's file services serve the optimizer, whose next run finishes
    // what a killed one left (its own run table says what): a volume it left
    // dirty is taken, and stays marked for the checker.
    return OpenEngineVolume(letter, readOnly, "", message, true, true);
}

}  // namespace fsglue
