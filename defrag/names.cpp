/*
 * Turns typed directories into the volume's stored paths and stored paths into text for the user,
 * both through the code pages that a Load call has put into names_ beforehand.
 */
#include "defrag/names.h"

#include <memory>

#include "drive/ruddock.h"

namespace defrag {

void Names::Load(DriveRecord* drive) { names_.Load(drive); }

void Names::Load(char letter) {
    auto drive = std::make_unique<DriveRecord>();
    ClearDriveRecord(drive.get());
    drive->letter = letter;
    drive->openMode = kOpenModeReadOnly;
    if (uint32_t rc = OpenDrive(drive.get())) {
        // After a result of 1 the record is left without a close; higher results need one.
        if (rc > 1) CloseDrive(drive.get());
        return;
    }
    CheckHPFS(drive.get());
    names_.Load(drive.get());
    CloseDrive(drive.get());
}

bool Names::StoredDir(const std::string& typed, std::string* stored, std::string* badName) {
    return names_.StoredPath(typed, stored, badName);
}

std::string Names::Shown(const std::string& stored) {
    std::string out, name;
    auto flush = [&] {
        if (!name.empty()) {
            out += '/';
            out += names_.Shown(name, 0);
        }
        name.clear();
    };
    for (char c : stored) {
        if (c == '\\') flush();
        else name += c;
    }
    // The last name has no backslash after it. The root yields no names at all and becomes "/".
    flush();
    return out.empty() ? std::string(1, '/') : out;
}

}  // namespace defrag
