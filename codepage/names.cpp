/*
 * Converts names between code page bytes and UTF-8, with \xHH standing for bytes that cannot be
 * shown. Typed text is first split by SplitTypedPath, which leaves the escapes in place;
 * Converter::Typed then turns one name into bytes. Stored bytes go the other way through Shown or
 * TypedFromStored. ReadCodePages supplies the code page numbers, and a Converter keeps its iconv
 * handles by number and direction.
 */
#include "codepage/names.h"

#include <iconv.h>

#include <cstdio>
#include <vector>

#include "hpfs/sectorio.h"
#include "ondisk/layout.h"

namespace codepage {
namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// A '\' left as it is could be read back as a separator or as the start of an escape.
bool Escaped(uint8_t c, Slash slash) {
    return c < 0x20 || c == 0x7F || c == '\\' || (c == '/' && slash == Slash::kEscaped);
}

}  // namespace

std::string EscapedByte(uint8_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    return b;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EscapeAt(const std::string& s, size_t i) {
    // The size test comes before the reads after it, so a cut-off "\x4" at the end is plain text.
    return s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexValue(s[i + 2]) >= 0 && HexValue(s[i + 3]) >= 0;
}

char EscapedValue(const std::string& s, size_t i) { return char(HexValue(s[i + 2]) * 16 + HexValue(s[i + 3])); }

std::vector<std::string> SplitTypedPath(const std::string& utf8) {
    std::vector<std::string> names;
    std::string cur;
    // Ends the current name: "A/./B//..\C" gives A and C, since ".." takes B away again.
    auto flush = [&] {
        if (cur == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!cur.empty() && cur != ".") {
            names.push_back(cur);
        }
        cur.clear();
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Escapes are tested before separators because both begin with '\': "a\x5Cb" stays one
        // name, "a\b" becomes two.
        if (EscapeAt(utf8, i)) {
            cur += utf8.substr(i, 4);
            i += 3;
        } else if (utf8[i] == '/' || utf8[i] == '\\') {
            flush();
        } else {
            cur += utf8[i];
        }
    }
    // The last name has no separator after it to end it.
    flush();
    return names;
}

std::string TypedFromStored(const std::string& storedPath) {
    std::string out;
    for (char ch : storedPath) {
        const auto c = uint8_t(ch);
        if (ch == '\\') out += '/';
        else if (c < 0x20 || c >= 0x7F) out += EscapedByte(c);
        else out += ch;
    }
    return out;
}

uint32_t CodePages::Of(uint32_t index) const {
    auto it = byIndex.find(index);
    return it == byIndex.end() ? kDefaultCodePage : it->second;
}

CodePages ReadCodePages(DriveRecord* drive) {
    CodePages pages;
    hpfs::CodePageDir dir;
    uint32_t sector = drive->spareblock.CodePageDir;
    // Sector 0 means no directory. The signature is looked at only after the read has filled dir.
    if (!sector || ReadMulti(drive, sector, 1, &dir) != 0 || dir.Signature != hpfs::kCodePageDirSig) return pages;
    uint32_t n = dir.CodePages;
    // The count comes from the disk, so it is capped before it bounds the loop over Entries.
    if (n > hpfs::kMaxCodePages) n = hpfs::kMaxCodePages;
    if (n) pages.first = dir.Entries[0].CodePage;
    for (uint32_t i = 0; i < n; ++i) pages.byIndex[dir.Entries[i].Index] = dir.Entries[i].CodePage;
    if (auto zero = pages.byIndex.find(0); zero != pages.byIndex.end()) pages.first = zero->second;
    return pages;
}

Converter::~Converter() {
    // Failed opens are in the caches too, as (iconv_t)-1, which must not reach iconv_close.
    for (auto* cache : {&toUtf8_, &fromUtf8_})
        for (auto& [cp, h] : *cache)
            if (h != reinterpret_cast<void*>(kNoIconv)) iconv_close(reinterpret_cast<iconv_t>(h));
}

void* Converter::Open(std::map<uint32_t, void*>& cache, uint32_t codePage, bool toUtf8) {
    auto h = cache.find(codePage);
    // A failed open is remembered like a good one, so iconv_open is not tried again for every
    // name.
    if (h == cache.end()) {
        std::string name = "CP";
        name += std::to_string(codePage);
        iconv_t cd = toUtf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
        h = cache.emplace(codePage, reinterpret_cast<void*>(cd)).first;
    }
    return h->second;
}

std::string Converter::Shown(const std::string& raw, uint32_t codePage, Slash slash) {
    iconv_t cd = reinterpret_cast<iconv_t>(Open(toUtf8_, codePage, true));
    std::string out;
    for (char ch : raw) {
        const auto c = uint8_t(ch);
        if (Escaped(c, slash)) {
            out += EscapedByte(c);
            continue;
        }
        if (c < 0x80) {
            out += ch;
            continue;
        }
        if (cd == kNoIconv) {
            out += EscapedByte(c);
            continue;
        }
        char in[1] = {ch};
        char buf[8];
        char* ip = in;
        size_t il = 1;
        char* op = buf;
        size_t ol = sizeof buf;
        // Puts the handle back in its initial state, so nothing from an earlier conversion affects
        // this byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) out += EscapedByte(c);
        else out.append(buf, size_t(op - buf));
    }
    return out;
}

bool Converter::FromUtf8(const std::string& utf8, uint32_t codePage, std::string* out) {
    iconv_t cd = reinterpret_cast<iconv_t>(Open(fromUtf8_, codePage, false));
    if (cd == kNoIconv) return false;
    std::string in = utf8;
    // The extra four bytes keep the buffer non-empty for empty text. Output that does not fit
    // makes iconv fail, and the call returns false.
    std::vector<char> buf(in.size() * 4 + 4);
    char* ip = in.data();
    size_t il = in.size();
    char* op = buf.data();
    size_t ol = buf.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return false;
    out->append(buf.data(), size_t(op - buf.data()));
    return true;
}

bool Converter::Typed(const std::string& utf8, uint32_t codePage, std::string* raw) {
    raw->clear();
    std::string plain;   // the text since the last escape
    // Runs before each escape and at the end, so the byte of an escape never reaches iconv.
    auto flush = [&]() -> bool {
        bool ascii = true;
        for (char c : plain) ascii = ascii && uint8_t(c) < 0x80;
        if (ascii) *raw += plain;
        else if (!FromUtf8(plain, codePage, raw)) return false;
        plain.clear();
        return true;
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (EscapeAt(utf8, i)) {
            if (!flush()) return false;
            *raw += EscapedValue(utf8, i);
            i += 3;
        } else {
            plain += utf8[i];
        }
    }
    if (!flush()) return false;
    // Checked on the finished bytes, so an escape cannot bring in a separator: "a\x2Fb" becomes
    // "a/b" and is refused.
    for (char c : *raw)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

}  // namespace codepage
