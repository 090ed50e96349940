// Names between the users' UTF-8 and the volume's code page bytes.
//
// A stored name is shown in UTF-8 through the code page its entry names
// (the volume's code page directory says which; 437 when it cannot be
// read). Bytes that do not convert, control characters, '/' and '\'
// become \xHH, and \xHH typed in a name stands for that byte, so every
// stored name can be shown and named again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "codepage/names.h"
#include "drive/drive.h"

namespace fsglue {

class Names {
public:
    Names() = default;
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;

    // Reads the volume's code page directory (a damaged one leaves 437).
    void Load(DriveRecord* drive);

    std::string Shown(const std::string& raw, uint8_t codePageIndex);
    // A typed name in the volume's first code page; false when it cannot
    // be written there or holds a separator byte.
    bool Stored(const std::string& utf8, std::string* raw);

    // A path typed with '/' or '\' between names, as the engine takes it
    // ("\A\B", "\" for the root); false (and the name) when a name cannot
    // be stored.
    bool StoredPath(const std::string& utf8, std::string* raw, std::string* badName);

private:
    std::map<uint32_t, uint32_t> codePages_;   // index on the volume -> code page number
    codepage::Converter convert_;
};

}  // namespace fsglue
