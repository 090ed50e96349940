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

// Which code page each index on the volume stands for, from the volume's
// code page directory; empty when it cannot be read or is damaged, which
// is no reason to refuse the volume.
std::map<uint32_t, uint32_t> ReadCodePages(DriveRecord* drive);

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

private:
    void* Open(std::map<uint32_t, void*>& cache, uint32_t codePage, bool toUtf8);
    std::map<uint32_t, void*> toUtf8_;     // code page -> iconv handle, or (iconv_t)-1
    std::map<uint32_t, void*> fromUtf8_;
};

}  // namespace codepage
