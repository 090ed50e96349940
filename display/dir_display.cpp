// DisplayDir, DisplayDirWithin.
#include "display/dir_display.h"

#include <locale.h>
#include <time.h>

#include <cstring>
#include <string>

#include "display/screen_rows.h"
#include "ondisk/layout.h"

namespace {

constexpr uint32_t kValueColumn = 25;
constexpr uint32_t kNameEndsBefore = 80;  // the name ends in column 79 at the latest
constexpr uint32_t kLongestName = kNameEndsBefore - kValueColumn;
constexpr uint32_t kMostBytes = hpfs::kDirEntryFixed + kLongestName;

std::string Attributes(uint8_t a) {
    std::string list;
    if (a & hpfs::kAttrHidden) list += "Hidden  ";
    if (a & hpfs::kAttrSystem) list += "System  ";
    if (a & hpfs::kAttrReadOnly) list += "Read Only  ";
    if (a & hpfs::kAttrArchive) list += "Archive ";
    if (a & hpfs::kAttrLongName) list += "Longname";
    return list.empty() ? "none" : list;
}

// The day and month names and AM/PM must be the same bytes whatever locale
// the calling program has set, so the C locale is used explicitly.
std::string Time(uint32_t seconds) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    time_t t = time_t(seconds);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "";
    char text[64];
    size_t n = c ? strftime_l(text, sizeof text, "%a %b %d %I:%M:%S %p %Y", &tm, c)
                 : strftime(text, sizeof text, "%a %b %d %I:%M:%S %p %Y", &tm);
    return std::string(text, n);
}

void Draw(const uint8_t* bytes, uint32_t available, uint16_t column, uint16_t row, uint32_t attribute) {
    // Everything the display may look at, copied into a zeroed buffer so
    // that what lies past the readable bytes reads as 0.
    uint8_t e[kMostBytes] = {};
    std::memcpy(e, bytes, available < kMostBytes ? available : kMostBytes);
    const auto* entry = reinterpret_cast<const hpfs::DirEntry*>(e);

    quillon::ScreenRows rows(attribute);
    if (!rows.Begin(column, row)) return;
    const uint32_t valueColumn = uint32_t(rows.Base()) + kValueColumn;
    uint32_t room = valueColumn < kNameEndsBefore ? kNameEndsBefore - valueColumn : 0;
    uint32_t nameLength = entry->NameLength;
    if (nameLength > room) nameLength = room;
    const uint32_t namePresent = available > hpfs::kDirEntryFixed ? available - hpfs::kDirEntryFixed : 0;
    if (nameLength > namePresent) nameLength = namePresent;

    const bool directory = (entry->Attributes & hpfs::kAttrDirectory) != 0;
    auto line = [&](const char* label, const std::string& value) {
        rows.Put(0, label);
        rows.Put(kValueColumn, value);
        rows.NextRow();
    };
    line(directory ? "Directory name" : "File name",
         std::string(reinterpret_cast<const char*>(e + hpfs::kDirEntryFixed), nameLength));
    line("Attributes", Attributes(entry->Attributes));
    line(directory ? "Directory fnode" : "File fnode", quillon::SignedDecimal(entry->Fnode));
    if (!directory) line("File size", quillon::SignedDecimal(entry->FileSize));
    line("Extended Attributes", quillon::UnsignedDecimal(entry->EaSize.get() & 0xFFFFu));
    line(directory ? "Directory created" : "File created", Time(entry->CreateTime));
    if (!directory) {
        line("Last modification", Time(entry->WriteTime));
        line("Last access", Time(entry->AccessTime));
    }
}

}  // namespace

extern "C" void DisplayDir(const void* entry, uint16_t column, uint16_t row, uint32_t attribute) {
    if (!entry) return;
    // Only the bytes the row can show: a name longer than that is never read.
    const auto* bytes = static_cast<const uint8_t*>(entry);
    uint32_t nameLength = bytes[offsetof(hpfs::DirEntry, NameLength)];
    uint32_t shown = nameLength < kLongestName ? nameLength : kLongestName;
    Draw(bytes, hpfs::kDirEntryFixed + shown, column, row, attribute);
}

extern "C" void DisplayDirWithin(const void* entry, uint32_t available, uint16_t column, uint16_t row,
                                 uint32_t attribute) {
    if (!entry) return;
    Draw(static_cast<const uint8_t*>(entry), available, column, row, attribute);
}
