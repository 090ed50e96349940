// Code page 437 glyphs, the characters a PC text screen shows for each
// byte value, as UTF-8.
#pragma once

#include <cstdint>

namespace vio {

// UTF-8 text of the glyph of byte `ch`; 0 shows as a blank.
const char* Cp437Glyph(uint8_t ch);

}  // namespace vio
