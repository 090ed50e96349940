// Names as hpfs-undelete shows them: the bytes a volume stores, in its
// first code page (437 when the volume names none), converted to UTF-8;
// control characters, '\' inside a name and bytes that do not convert are
// written \xHH, so every line stays one line on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "codepage/names.h"
#include "drive/drive.h"

namespace undelete {

class NameShower {
public:
    NameShower() = default;
    NameShower(const NameShower&) = delete;
    NameShower& operator=(const NameShower&) = delete;

    // Takes the code page from the volume's code page directory.
    void Load(DriveRecord* drive);
    // One name (no separators).
    std::string Name(const std::string& raw);
    // A path of the volume ("\DIR\NAME", "?\DIR\"): its backslashes kept.
    std::string Path(const std::string& raw);

private:
    uint32_t codePage_ = codepage::kDefaultCodePage;
    codepage::Converter convert_;
};

}  // namespace undelete
