#include "undelete/names.h"

#include <iconv.h>

#include <cstdio>

#include "drive/transfers.h"
#include "ondisk/layout.h"

namespace undelete {
namespace {

constexpr uint32_t kDefaultCodePage = 437;
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

std::string Hex(uint8_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    return b;
}

}  // namespace

NameShower::~NameShower() {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void NameShower::Load(DriveRecord* drive) {
    uint32_t cp = kDefaultCodePage;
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
    std::string name = "CP" + std::to_string(cp);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != kNoIconv) cd_ = cd;
    opened_ = true;
}

std::string NameShower::Name(const std::string& raw) {
    std::string out;
    for (char ch : raw) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += Hex(c);
        } else if (c < 0x80) {
            out += ch;
        } else if (!cd_) {
            out += Hex(c);
        } else {
            // The volume's code pages are single-byte: one byte at a time,
            // and a byte that does not convert is escaped alone.
            char in[1] = {ch};
            char buf[8];
            char* ip = in;
            size_t il = 1;
            char* op = buf;
            size_t ol = sizeof buf;
            iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
            if (iconv(static_cast<iconv_t>(cd_), &ip, &il, &op, &ol) == size_t(-1) || il != 0) out += Hex(c);
            else out.append(buf, size_t(op - buf));
        }
    }
    return out;
}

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
