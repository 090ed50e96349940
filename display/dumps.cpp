// DisplayDataHex, DisplayDataText, ExcludeChars.
#include "display/dumps.h"

#include <cstddef>

#include "platform/doscalls.h"
#include "platform/vio.h"

namespace {

constexpr uint32_t kLineBytes = 16;
constexpr uint16_t kHexLineChars = 47;

void HexLine(const uint8_t* bytes, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    size_t n = 0;
    for (uint32_t i = 0; i < kLineBytes; ++i) {
        out[n++] = kDigits[bytes[i] >> 4];
        out[n++] = kDigits[bytes[i] & 0xF];
        if (i == kLineBytes - 1) break;
        out[n++] = (i % 4 == 3) ? '-' : ' ';
    }
}

void TextLine(const uint8_t* bytes, char* out) {
    for (uint32_t i = 0; i < kLineBytes; ++i) {
        out[i] = static_cast<char>(bytes[i]);
        ExcludeChars(&out[i]);
    }
}

// The block walk both dumps share. The next row is whatever the teletype
// output left the cursor on, so a block that reaches the bottom scrolls
// the screen instead of being cut.
template <typename Format>
uint32_t DrawBlock(const void* data, uint32_t lines, uint32_t attribute, uint16_t width, Format format) {
    if (lines == 0) return 0;
    if (!data) return ERROR_INVALID_PARAMETER;
    const uint8_t attr = static_cast<uint8_t>(attribute);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint16_t row = 0, column = 0, ignored = 0;
    VioGetCurPos(&row, &column, 0);
    char line[kHexLineChars];
    for (uint32_t i = 0; i < lines; ++i) {
        format(bytes + size_t(i) * kLineBytes, line);
        VioWrtCharStrAtt(line, width, row, column, &attr, 0);
        VioWrtTTY("\n", 1, 0);
        VioGetCurPos(&row, &ignored, 0);
    }
    // More lines than the screen has rows: the first ones scrolled away,
    // and the top row is the nearest one left.
    uint16_t first = lines > row ? 0 : static_cast<uint16_t>(row - lines);
    VioSetCurPos(first, column, 0);
    return 0;
}

}  // namespace

extern "C" {

uint32_t DisplayDataHex(const void* data, uint32_t lines, uint32_t attribute) {
    return DrawBlock(data, lines, attribute, kHexLineChars, HexLine);
}

uint32_t DisplayDataText(const void* data, uint32_t lines, uint32_t attribute) {
    return DrawBlock(data, lines, attribute, kLineBytes, TextLine);
}

void ExcludeChars(char* character) {
    if (!character) return;
    switch (static_cast<uint8_t>(*character)) {
    case 0x07: case 0x08: case 0x0A: case 0x0B: case 0x0C:
    case 0x0D: case 0x0E: case 0x0F: case 0x1A:
        *character = '.';
        break;
    case 0x00: case 0x09: case 0x1B: case 0x7F: case 0xFF:
        *character = ' ';
        break;
    default:
        break;
    }
}

}  // extern "C"
