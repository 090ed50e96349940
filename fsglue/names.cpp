/*
 * Converts stored name bytes to the UTF-8 users see, and typed names and paths back to bytes.
 * Until Load has filled the code page map, the lookups find nothing and the default code page
 * serves. A path is cut at its separators, its dot components are resolved, and each remaining
 * component goes through the single-name conversion, which refuses forbidden bytes.
 */
#include "fsglue/names.h"

#include "codepage/names.h"

namespace fsglue {

void Names::Load(DriveRecord* drive) { codePages_ = codepage::ReadCodePages(drive); }

std::string Names::Shown(const std::string& raw, uint8_t codePageIndex) {
    uint32_t cp = codepage::kDefaultCodePage;
    if (auto it = codePages_.find(codePageIndex); it != codePages_.end()) cp = it->second;
    return convert_.Shown(raw, cp, codepage::Slash::kEscaped);
}

bool Names::Stored(const std::string& utf8, std::string* raw) {
    raw->clear();
    uint32_t cp = codepage::kDefaultCodePage;
    if (auto it = codePages_.find(0); it != codePages_.end()) cp = it->second;
    // Pieces of plain text converted, escapes taken as the bytes they name.
    std::string plain;
    auto flush = [&]() -> bool {
        if (plain.empty()) return true;
        bool ascii = true;
        // Pure ASCII is copied byte for byte, whatever the code page.
        for (char c : plain) ascii = ascii && uint8_t(c) < 0x80;
        if (ascii) *raw += plain;
        else if (!convert_.FromUtf8(plain, cp, raw)) return false;
        plain.clear();
        return true;
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (codepage::EscapeAt(utf8, i)) {
            if (!flush()) return false;
            *raw += codepage::EscapedValue(utf8, i);
            i += 3;
            continue;
        }
        plain += utf8[i];
    }
    if (!flush()) return false;
    // Tested on the finished bytes, so a separator brought in by an escape is caught too: a\x2Fb
    // becomes a/b and is refused.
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
            // Stored lets no backslash into a name, so the last one here starts the last
            // component: \A\B becomes \A.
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
        if (codepage::EscapeAt(utf8, i)) {
            // Kept as four characters, so the escape's own backslash does not split the path;
            // Stored decodes it.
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
