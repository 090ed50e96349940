// Names as hpfs-defrag takes and shows them. The optimizer and the file
// services deal in the volume's own bytes; the user types and reads UTF-8.
// A typed directory is taken as every other program takes a typed path
// (codepage::VolumeNames), and the paths the optimizer reports are shown
// through the volume's code page.
#pragma once

#include <string>

#include "codepage/volume_names.h"
#include "drive/drive.h"

namespace defrag {

class Names {
public:
    // The code pages of the volume open in `drive`.
    void Load(DriveRecord* drive);
    // The code pages of the volume bound to `letter`, read through a
    // read-only open of it; code page 437 when it cannot be opened (the run
    // then says why it cannot start).
    void Load(char letter);

    // A typed directory ("/A/B", "A\B") as the volume's path ("\A\B", "\"
    // for the root); false, and the typed name in *badName, when a name
    // cannot be written in the volume's code page.
    bool StoredDir(const std::string& typed, std::string* stored, std::string* badName);

    // A path of the volume ("\A\B") in UTF-8 with '/' between the names.
    std::string Shown(const std::string& stored);

private:
    codepage::VolumeNames names_;
};

}  // namespace defrag
