// The names of one volume between its code page bytes and the UTF-8 users
// type and read: what every program that takes a typed path (the reading
// tools, the file tools, the FUSE mount) does the same way, so that one
// typed name finds one file in each of them.
//
// A stored name is shown through the code page its entry names (437 where
// the volume names none); bytes that do not convert, control characters,
// '/' and '\' become \xHH. A typed name is stored in the volume's first
// code page, each \xHH escape as the byte it names (Converter::Typed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codepage/names.h"
#include "drive/drive.h"

namespace codepage {

class VolumeNames {
public:
    VolumeNames() = default;
    VolumeNames(const VolumeNames&) = delete;
    VolumeNames& operator=(const VolumeNames&) = delete;

    // Reads the volume's code page directory (a damaged one leaves 437).
    void Load(DriveRecord* drive);

    std::string Shown(const std::string& raw, uint8_t codePageIndex);
    // One typed name as stored; false when it cannot be written in the
    // volume's first code page or would hold a separator byte.
    bool Stored(const std::string& utf8, std::string* raw);

    // A typed path (SplitTypedPath) as the stored names from the root
    // down; false, and the typed name in *badName, when one cannot be
    // stored.
    bool StoredNames(const std::string& utf8, std::vector<std::string>* raw, std::string* badName);
    // The same as one path as the volume's functions take it ("\A\B", "\"
    // for the root).
    bool StoredPath(const std::string& utf8, std::string* raw, std::string* badName);

private:
    CodePages pages_;
    Converter convert_;
};

}  // namespace codepage
