// DisplayFfnode, DisplayDfnode.
#include "display/fnode_display.h"

#include <cstring>
#include <string>

#include "display/screen_rows.h"
#include "ondisk/layout.h"

namespace {

constexpr uint32_t kValueEnd = 32;
constexpr uint32_t kRunFirstEnd = 30;
constexpr uint32_t kRunHyphen = 32;
constexpr uint32_t kRunLast = 34;
constexpr size_t kNameBytes = sizeof(hpfs::Fnode::Name);

// The fnode keeps the first 15 bytes of the name; a longer name has its
// length byte say so, and a shorter one may still hold a zero early.
std::string FnodeName(const hpfs::Fnode& f) {
    size_t n = f.NameLength < kNameBytes ? f.NameLength : kNameBytes;
    const void* zero = std::memchr(f.Name, 0, n);
    if (zero) n = size_t(static_cast<const char*>(zero) - f.Name);
    return std::string(f.Name, n);
}

void Row(quillon::ScreenRows& rows, const char* label, const std::string& value) {
    rows.Put(0, label);
    rows.PutRight(kValueEnd, value);
    rows.NextRow();
}

bool Read(const void* p, hpfs::Fnode* f) {
    if (!p) return false;
    std::memcpy(f, p, sizeof *f);
    return true;
}

}  // namespace

extern "C" void DisplayFfnode(const void* fnode, uint16_t column, uint16_t row, uint32_t attribute) {
    hpfs::Fnode f;
    if (!Read(fnode, &f)) return;
    quillon::ScreenRows rows(attribute);
    if (!rows.Begin(column, row)) return;

    const uint32_t size = f.FileSize;
    Row(rows, "Filename", FnodeName(f));
    Row(rows, "Filesize", quillon::SignedDecimal(size));
    Row(rows, "Number of Sectors", quillon::UnsignedDecimal((size + 511u) / 512u));
    Row(rows, "Parent directory", quillon::SignedDecimal(f.Parent));
    Row(rows, "Size of EAs", quillon::UnsignedDecimal(f.EaInline));

    // Summed as ints: as bytes, 255 + 9 would come out as 8.
    const unsigned used = f.Alloc.UsedEntries;
    const bool leaves = unsigned(f.Alloc.FreeEntries) + used == hpfs::kFnodeLeaves;
    // Internal entries are (logical sector, child) pairs of 8 bytes: the
    // allocation sector the next line speaks of is the first entry's
    // child. The word where a first run keeps its disk sector is by then
    // the second entry's logical sector, or what the old run left there.
    const uint32_t start = leaves ? uint32_t(f.Runs.Leaves[0].PhysicalSector)
                                  : uint32_t(f.Runs.Internals[0].ChildSector);
    Row(rows, "Start sector", quillon::SignedDecimal(start));
    if (!leaves) {
        rows.Put(0, "Start sector points to an allocation sector");
        return;
    }
    Row(rows, "Number of runs", quillon::UnsignedDecimal(used));
    rows.Put(0, "Sector runs");
    for (unsigned i = 0; i < used; ++i) {
        const hpfs::AllocLeaf& run = f.Runs.Leaves[i];
        const uint32_t first = run.PhysicalSector;
        if (first == 0) break;
        // Unsigned arithmetic: a damaged length must not overflow a signed sum.
        const uint32_t last = first + uint32_t(run.RunLength) - 1u;
        rows.PutRight(kRunFirstEnd, quillon::SignedDecimal(first));
        rows.Put(kRunHyphen, "-");
        rows.Put(kRunLast, quillon::SignedDecimal(last));
        rows.NextRow();
    }
}

extern "C" void DisplayDfnode(const void* fnode, uint16_t column, uint16_t row, uint32_t attribute) {
    hpfs::Fnode f;
    if (!Read(fnode, &f)) return;
    quillon::ScreenRows rows(attribute);
    if (!rows.Begin(column, row)) return;
    Row(rows, "Directory name", FnodeName(f));
    Row(rows, "Parent fnode", quillon::SignedDecimal(f.Parent));
    Row(rows, "Size of EAs", quillon::UnsignedDecimal(f.EaInline));
    Row(rows, "Directory sector", quillon::SignedDecimal(f.Runs.Leaves[0].PhysicalSector));
}
