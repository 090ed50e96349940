#include "undelete/names.h"

#include <algorithm>

#include "codepage/names.h"
#include "drive/transfers.h"
#include "ondisk/layout.h"

namespace undelete {

void NameShower::Load(DriveRecord* drive) {
    uint32_t cp = codepage::kDefaultCodePage;
    hpfs::CodePageDir dir;
    const uint32_t sector = drive->spareblock.CodePageDir;
    if (sector && CheckSectorRange(drive, int32_t(sector)) == 0 &&
        ruddock::ReadSectors(drive, int32_t(sector), &dir, 1) == 0 && dir.Signature == hpfs::kCodePageDirSig &&
        dir.CodePages != 0u) {
        // The entry of index 0: the code page names without one are in.
        const uint32_t n = std::min<uint32_t>(dir.CodePages, hpfs::kMaxCodePages);
        cp = dir.Entries[0].CodePage;
        for (uint32_t i = 0; i < n; ++i)
            if (dir.Entries[i].Index == 0) cp = dir.Entries[i].CodePage;
    }
    codePage_ = cp;
}

std::string NameShower::Name(const std::string& raw) { return convert_.Shown(raw, codePage_, codepage::Slash::kKept); }

std::string NameShower::Path(const std::string& raw) {
    std::string out, part;
    for (char c : raw) {
        if (c == '\\') {
            out += Name(part);
            out += '\\';
            part.clear();
        } else {
            part += c;
        }
    }
    return out + Name(part);
}

}  // namespace undelete
