// Stored names between a volume's code page bytes and UTF-8, the part the
// programs that show or take names have in common.
//
// A byte that cannot be shown as itself is written \xHH, and \xHH typed
// in a name stands for that byte, so every stored name can be shown and
// named again. Which bytes are escaped beyond those that do not convert,
// and which code page a name is in, is each program's own choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drive/drive.h"

namespace codepage {

// The code page a volume's names are taken in when it names none.
constexpr uint32_t kDefaultCodePage = 437;

// "\xHH" for one byte (upper-case digits).
std::string EscapedByte(uint8_t c);

// The value of one hexadecimal digit, or -1.
int HexValue(char c);

// Whether s holds a \xHH escape at i (i < s.size()).
bool EscapeAt(const std::string& s, size_t i);

// The byte the escape at i names (EscapeAt(s, i) must hold).
char EscapedValue(const std::string& s, size_t i);

// A path typed by a user, split into its names: '/' and '\' separate (an
// escaped one is part of a name), empty names and "." are dropped, ".."
// takes the name before it away (above the root is the root). The names
// keep their escapes, for Converter::Typed.
std::vector<std::string> SplitTypedPath(const std::string& utf8);

// A path in the volume's own bytes ('\' between the names, as the system's
// file services take it) as a typed path that names exactly those bytes:
// '/' between the names, every byte outside printable ASCII written \xHH.
std::string TypedFromStored(const std::string& storedPath);

// The code pages of a volume, from its code page directory.
struct CodePages {
    std::map<uint32_t, uint32_t> byIndex;   // index on the volume -> code page number
    // What names without an index of their own are in, and typed names are
    // stored in: index 0's, or the directory's first entry's when no entry
    // has index 0.
    uint32_t first = kDefaultCodePage;
    // The code page of an entry's index (kDefaultCodePage when the volume
    // lists none of that index).
    uint32_t Of(uint32_t index) const;
};

// The volume's code pages; none (437 for every name) when the directory
// cannot be read or is damaged, which is no reason to refuse the volume.
CodePages ReadCodePages(DriveRecord* drive);

// Which bytes below 0x80 are escaped: control characters, DEL and '\'
// always; '/' too where a name is shown among host paths.
enum class Slash { kKept, kEscaped };

// Converters opened once per code page and kept until destruction.
class Converter {
public:
    Converter() = default;
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // A stored name in UTF-8. The code pages of a volume are single-byte
    // ones, so each byte is converted alone, and one that does not
    // convert (or every byte from 0x80 when the code page cannot be
    // opened) is escaped alone.
    std::string Shown(const std::string& raw, uint32_t codePage, Slash slash);

    // UTF-8 text (escapes already taken out) in `codePage`, appended to
    // `out`; false (out unchanged) when it cannot be written there.
    bool FromUtf8(const std::string& utf8, uint32_t codePage, std::string* out);

    // One name typed in UTF-8 as the volume stores it in `codePage`: the
    // plain pieces converted, each \xHH escape the byte it names, as it is
    // (so "\xC3\xA9" is two bytes, not a converted letter). False when a
    // piece cannot be written in that code page, or when the name would
    // hold '/', '\' or NUL, which no stored name does. Pieces in ASCII
    // are taken as they are, even where the code page cannot be opened.
    bool Typed(const std::string& utf8, uint32_t codePage, std::string* raw);

private:
    void* Open(std::map<uint32_t, void*>& cache, uint32_t codePage, bool toUtf8);
    std::map<uint32_t, void*> toUtf8_;     // code page -> iconv handle, or (iconv_t)-1
    std::map<uint32_t, void*> fromUtf8_;
};

}  // namespace codepage
