#include "fsglue/names.h"

#include <iconv.h>

#include <cstdio>
#include <vector>

#include "drive/ruddock.h"
#include "hpfs/tavrel.h"
#include "ondisk/layout.h"

namespace fsglue {
namespace {

constexpr uint32_t kDefaultCodePage = 437;
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

std::string Hex(uint8_t c) {
    char b[5];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    return b;
}

bool NeedsEscape(uint8_t c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EscapeAt(const std::string& s, size_t i) {
    return s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 &&
           HexValue(s[i + 3]) >= 0;
}

}  // namespace

Names::~Names() {
    for (auto& [cp, h] : toUtf8_)
        if (h != reinterpret_cast<void*>(kNoIconv)) iconv_close(reinterpret_cast<iconv_t>(h));
    if (fromOpened_ && fromUtf8_ != reinterpret_cast<void*>(kNoIconv)) iconv_close(reinterpret_cast<iconv_t>(fromUtf8_));
}

void Names::Load(DriveRecord* drive) {
    hpfs::CodePageDir dir;
    uint32_t sector = drive->spareblock.CodePageDir;
    if (sector && ReadMulti(drive, sector, 1, &dir) == 0 && dir.Signature == hpfs::kCodePageDirSig) {
        uint32_t n = dir.CodePages;
        if (n > hpfs::kMaxCodePages) n = hpfs::kMaxCodePages;
        for (uint32_t i = 0; i < n; ++i) codePages_[dir.Entries[i].Index] = dir.Entries[i].CodePage;
    }
}

void* Names::ToUtf8(uint32_t cp) {
    auto h = toUtf8_.find(cp);
    if (h == toUtf8_.end()) {
        std::string name = "CP";
        name += std::to_string(cp);
        h = toUtf8_.emplace(cp, reinterpret_cast<void*>(iconv_open("UTF-8", name.c_str()))).first;
    }
    return h->second;
}

std::string Names::Shown(const std::string& raw, uint8_t codePageIndex) {
    uint32_t cp = kDefaultCodePage;
    if (auto it = codePages_.find(codePageIndex); it != codePages_.end()) cp = it->second;
    iconv_t cd = reinterpret_cast<iconv_t>(ToUtf8(cp));
    std::string out;
    for (char ch : raw) {
        uint8_t c = uint8_t(ch);
        if (NeedsEscape(c)) {
            out += Hex(c);
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        if (cd == kNoIconv) {
            out += Hex(c);
            continue;
        }
        // One byte at a time: the volume's code pages are single-byte ones,
        // and a byte that does not convert is escaped alone.
        char in[1] = {char(c)};
        char buf[8];
        char* ip = in;
        size_t il = 1;
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) out += Hex(c);
        else out.append(buf, size_t(op - buf));
    }
    return out;
}

bool Names::Stored(const std::string& utf8, std::string* raw) {
    raw->clear();
    // Pieces of plain text converted, escapes taken as the bytes they name.
    std::string plain;
    auto flush = [&]() -> bool {
        if (plain.empty()) return true;
        bool ascii = true;
        for (char c : plain) ascii = ascii && uint8_t(c) < 0x80;
        if (ascii) {
            *raw += plain;
            plain.clear();
            return true;
        }
        if (!fromOpened_) {
            uint32_t cp = kDefaultCodePage;
            if (auto it = codePages_.find(0); it != codePages_.end()) cp = it->second;
            std::string name = "CP";
        name += std::to_string(cp);
            fromUtf8_ = reinterpret_cast<void*>(iconv_open(name.c_str(), "UTF-8"));
            fromOpened_ = true;
        }
        iconv_t cd = reinterpret_cast<iconv_t>(fromUtf8_);
        if (cd == kNoIconv) return false;
        std::vector<char> out(plain.size() * 4 + 4);
        char* ip = plain.data();
        size_t il = plain.size();
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
        if (!ok) return false;
        raw->append(out.data(), size_t(op - out.data()));
        plain.clear();
        return true;
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (EscapeAt(utf8, i)) {
            if (!flush()) return false;
            *raw += char(HexValue(utf8[i + 2]) * 16 + HexValue(utf8[i + 3]));
            i += 3;
            continue;
        }
        plain += utf8[i];
    }
    if (!flush()) return false;
    for (char c : *raw)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

bool Names::StoredPath(const std::string& utf8, std::string* raw, std::string* badName) {
    std::string out, cur;
    auto flush = [&]() -> bool {
        if (cur.empty() || cur == ".") {
            cur.clear();
            return true;
        }
        if (cur == "..") {
            // Up one, as the host's paths go; above the root is the root.
            size_t slash = out.rfind('\\');
            if (slash != std::string::npos) out.resize(slash);
            cur.clear();
            return true;
        }
        std::string stored;
        if (!Stored(cur, &stored)) {
            *badName = cur;
            return false;
        }
        out += '\\';
        out += stored;
        cur.clear();
        return true;
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (EscapeAt(utf8, i)) {
            cur += utf8.substr(i, 4);
            i += 3;
        } else if (utf8[i] == '/' || utf8[i] == '\\') {
            if (!flush()) return false;
        } else {
            cur += utf8[i];
        }
    }
    if (!flush()) return false;
    *raw = out.empty() ? "\\" : out;
    return true;
}

}  // namespace fsglue
