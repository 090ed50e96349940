// What hpfs-ls and hpfs-get share: an HPFS image opened read-only, its
// names in UTF-8, and paths looked up in it.
//
// Everything here is built on the volume library's reading functions
// (GetStartDir, FindFirst/FindNext, GetFileData, ListRuns, ReadMulti), not
// on a parser of its own. Failures come back as messages; nothing exits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codepage/volume_names.h"
#include "drive/drive.h"
#include "ondisk/layout.h"

struct DirList;

namespace readtools {

// One directory entry as the programs use it.
struct Entry {
    std::string raw;     // the name's bytes as stored
    std::string shown;   // the name in UTF-8, escaped where it cannot be converted
    uint8_t attributes = 0;
    uint32_t fnode = 0;
    uint32_t size = 0;
    uint32_t eaSize = 0;
    uint32_t writeTime = 0;
    uint8_t codePage = 0;
    bool IsDirectory() const { return attributes & hpfs::kAttrDirectory; }
    bool IsHidden() const { return attributes & (hpfs::kAttrHidden | hpfs::kAttrSystem); }
};

// Where a path led.
struct Found {
    bool isDirectory = false;
    uint32_t fnodeSector = 0;   // the directory's or the file's fnode
    Entry entry;                // the file's entry (for a directory below the root, its entry too)
    bool isRoot = false;
};

class Image {
public:
    Image();
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Binds and opens `path` (partition `partition` of a whole disk when
    // nonzero) read-only and checks that it holds HPFS. "" on success.
    std::string Open(const std::string& path, int partition);

    DriveRecord* drive() { return &drive_; }

    // Looks a typed path up (codepage::SplitTypedPath, the names as
    // VolumeNames stores them), case-insensitively.
    // "" on success, else what went wrong.
    std::string Lookup(const std::string& path, Found* found);

    // Calls `each` for every entry of the directory with fnode `fnodeSector`
    // in the volume's order. "" on success; a message when the directory
    // could not be read whole (the entries it had were passed on).
    std::string List(uint32_t fnodeSector, const std::function<void(const Entry&)>& each);

    // Copies the data of a file to `sink` in pieces (false from the sink
    // stops). "" on success.
    std::string Read(uint32_t fnodeSector, uint32_t size, const std::function<bool(const uint8_t*, size_t)>& sink);

    // A stored name in UTF-8; bytes that cannot be converted, control
    // characters, '/' and '\' become \xHH.
    std::string Shown(const std::string& raw, uint8_t codePageIndex);

private:
    std::string LoadCodePages();
    std::string ReadFnode(uint32_t sector, hpfs::Fnode* fnode);

    DriveRecord drive_{};
    bool open_ = false;
    std::string path_;
    codepage::VolumeNames names_;   // typed paths as the file tools take them
};

// The complaint about a directory entry that leads back to the directory
// itself or to one above it (fnode `fnode`), which a walk does not follow.
std::string LoopText(uint32_t fnode);

}  // namespace readtools
