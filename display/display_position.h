// The column argument that makes a display continue at the cursor: the
// base row is the cursor's row, the base column 2, the row argument is
// ignored and the cursor is not moved first. Every structure display of
// this library takes it.
#pragma once

#include <cstdint>

constexpr uint16_t kDisplayAtCursor = 0xFFFF;
