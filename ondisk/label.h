// The volume label of an HPFS boot record: which bytes it may hold.
//
// Under the HPFS extended signature the boot record repair keeps a label
// only when each of its 11 bytes is printable ASCII (0x20 to 0x7E) or a
// zero byte of padding, and clears it whole otherwise; the boot record
// check calls such a boot record unsound. The boot record does not say which code page a byte
// above 0x7E would be in, so no such byte has one meaning to every
// reader. Whatever stores a label (the formatters, the repair, the check)
// asks this one rule, so a label a formatter writes is one the repair
// keeps and the check accepts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hpfs {

constexpr size_t kLabelLength = 11;

// A character a label may hold.
constexpr bool LabelByteKept(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// A byte of the 11-byte field that the repair keeps: a character, or a
// zero byte padding the field (as the boot record editor pads it).
constexpr bool LabelFieldByteKept(uint8_t byte) { return byte == 0 || LabelByteKept(byte); }

// The index of the first byte of `text` (a zero-terminated label as typed,
// of any length) that a label cannot hold, or -1 when every byte can be
// stored. The whole text is looked at, not only the 11 bytes stored: a
// text cut behind a byte that cannot be kept is refused all the same, so
// a multi-byte character is never cut in two.
constexpr long LabelTextFault(const char* text) {
    for (long i = 0; text[i]; ++i)
        if (!LabelByteKept(static_cast<uint8_t>(text[i]))) return i;
    return -1;
}

}  // namespace hpfs
