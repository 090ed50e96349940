// DisplaySuper, DisplaySpare.
#include "display/super_display.h"

#include <cstring>

#include "display/screen_rows.h"
#include "ondisk/layout.h"

namespace {

// Turns a raw superblock or spareblock into label and value pairs and draws them through one
// shared table routine. Each entry point copies the caller's block into a local structure, lists
// the fields to show and leaves all positioning to the routine. The current row lives in its
// ScreenRows object, so Begin must succeed before the first Put.
constexpr uint32_t kTitleColumn = 10;
// Offset of a value's last character, not its first: with base column 2, "1234" fills columns 36
// to 39.
constexpr uint32_t kValueEnd = 37;

struct Field {
    const char* label;
    uint32_t value;
};

// N comes from the caller's array, so a new entry there adds a row without any count to update.
template <size_t N>
void DrawTable(const char* title, const Field (&fields)[N], const char* statusLine, uint16_t column,
               uint16_t row, uint32_t attribute) {
    quillon::ScreenRows rows(attribute);
    if (!rows.Begin(column, row)) return;
    rows.Put(kTitleColumn, title);
    rows.NextRow();
    rows.NextRow();
    if (statusLine) {
        rows.Put(0, statusLine);
        rows.NextRow();
    }
    for (const Field& f : fields) {
        rows.Put(0, f.label);
        // Words from 0x80000000 up come out negative; 0xFFFFFFFF shows as -1.
        rows.PutRight(kValueEnd, quillon::SignedDecimal(f.value));
        rows.NextRow();
    }
}

}  // namespace

extern "C" void DisplaySuper(const void* superblock, uint16_t column, uint16_t row, uint32_t attribute) {
    if (!superblock) return;
    hpfs::Superblock sb;
    std::memcpy(&sb, superblock, sizeof sb);
    const Field fields[] = {
        {"Root Directory Fnode", sb.RootFnode},
        {"Sectors on Volume", sb.TotalSectors},
        {"Number of Bad Sectors", sb.BadSectors},
        {"Free Space Bitmap List", sb.BitmapList},
        {"Bad Sector List", sb.BadList},
        {"Start of Directory Area", sb.DirBandStart},
        {"Length of Directory Area", sb.DirBandSectors},
        {"FS Bitmap for Directories", sb.DirBitMap},
    };
    // With no status line, the first field lands two rows below the title.
    DrawTable("Superblock", fields, nullptr, column, row, attribute);
}

extern "C" void DisplaySpare(const void* spareblock, uint16_t column, uint16_t row, uint32_t attribute) {
    if (!spareblock) return;
    hpfs::Spareblock sp;
    std::memcpy(&sp, spareblock, sizeof sp);
    // The status word is one unit: any bit of it set is "dirty".
    const char* dirty = sp.Status.get() != 0 ? "Dirty bit is set" : "Dirty bit is not set";
    // Array order is screen order, here not the on-disk order: the maximum (offset 20) precedes
    // the used count (16).
    const Field fields[] = {
        {"Hot-Fix list", sp.HotFixList},
        {"Maximum entries in Hot-Fix", sp.MaxHotFixes},
        {"Hot-Fix Sectors in use", sp.HotFixesUsed},
    };
    DrawTable("Spareblock", fields, dirty, column, row, attribute);
}
