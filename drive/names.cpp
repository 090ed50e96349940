// Directory entries and names: DecodeDirEntry, IsValidNameChar, IsValidName.
#include <cstring>

#include "drive/ruddock.h"
#include "drive/entry_record.h"
#include "platform/doscalls.h"

// A name character: anything but control characters and the characters
// the system reserves for paths and wildcards ( " * / : < > ? \ | ).
extern "C" uint32_t IsValidNameChar(uint32_t character) {
    if (character < 0x20 || character > 0xFF) return 0;
    return std::strchr("\"*/:<>?\\|", int(character)) ? 0 : 1;
}

// A name of 1 to 254 name characters that is not "." or "..".
extern "C" uint32_t IsValidName(const char* name) {
    if (!name) return 0;
    size_t n = strnlen(name, 255);
    if (n == 0 || n > 254) return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
    for (size_t i = 0; i < n; ++i)
        if (!IsValidNameChar(uint8_t(name[i]))) return 0;
    return 1;
}

// Decodes the entry at `entry`. The entry must be consistent in itself: a
// name of 1 to 254 bytes, a length of at most 292 that holds the fixed
// part, the name and, with flag 0x04, the down pointer behind it; else 1
// and the record is cleared. Only the entry's `Length` bytes are read: the
// caller keeps `entry` inside its dnode and checks that the entry ends
// within it (hpfs::DirEntryValidAt).
extern "C" uint32_t DecodeDirEntry(DriveRecord* drive, EntryRecord* record, const void* entry) {
    (void)drive;
    if (!record || !entry) return ERROR_INVALID_PARAMETER;
    std::memset(record, 0, sizeof *record);
    const auto* e = static_cast<const hpfs::DirEntry*>(entry);
    uint32_t nameLength = e->NameLength;
    uint32_t length = e->Length;
    bool down = e->Flags & hpfs::kEntryDown;
    if (nameLength == 0 || nameLength > 254) return 1;
    if (length > hpfs::kDirEntryMaxLength || length < hpfs::kDirEntryFixed + nameLength + (down ? 4u : 0u)) return 1;
    std::memcpy(record->raw, entry, length);
    record->raw[hpfs::kDirEntryFixed + nameLength] = 0;
    record->down = down ? hpfs::DirEntryDown(*e) : 0u;
    return 0;
}
