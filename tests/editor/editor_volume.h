// The hand-laid volume of the reading tests (tests/reading/tree_volume.h:
// two bands in partition 1 of a disk, 63 hidden sectors before it) with
// what the editor is shown in its tests: a file of one run, a file of
// eight, a directory whose dnode lies in the directory band and holds many
// entries, a deleted file fnode, a bad sector and a hot-fixed one. Every
// sector the structures use is marked used in the band bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/tree_volume.h"

namespace editortest {

class EditorVolume : public readtest::TreeVolume {
public:
    static constexpr uint32_t kBad = 5;
    static constexpr uint32_t kHotFixed = 10500;
    static constexpr uint32_t kDeleted = 10600;
    static constexpr uint32_t kManyDnode = kDirBandStart;  // the band's first block
    static constexpr uint32_t kManyEntries = 40;

    uint32_t one = 0, eight = 0, many = 0;

    EditorVolume() {
        Super().BadSectors = 1;
        Word(kBadList, 1) = kBad;
        Spare().HotFixesUsed = 1;
        Word(kHotFixList, 0) = kHotFixed;
        one = MakeFile(kRootFnode, "one.txt", 600);
        eight = MakeFile(kRootFnode, "eight.bin", 8 * 2 * 512, {2, 2, 2, 2, 2, 2, 2, 2});
        many = Take(1);
        WriteFnode(many, "many", kRootFnode, true, kManyDnode);
        std::vector<readtest::EntrySpec> entries;
        for (uint32_t i = 0; i < kManyEntries; ++i) {
            readtest::EntrySpec e;
            e.name = "entry" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt";
            e.fnode = 10900 + i;
            e.attributes = i == 1 ? 0x21 : 0x20;
            e.size = 100 + i;
            e.writeTime = 852559509;  // Mon Jan 06 14:05:09 1997
            entries.push_back(e);
        }
        WriteDnode(kManyDnode, many, true, many, entries);
        Sector(kDirBitmap)[0] &= 0xFE;  // the band's first block used
        // A deleted file: no signature, its sectors free again.
        WriteFnode(kDeleted, "gone.txt", kRootFnode, false, 0, 100);
        FnodeAt(kDeleted).Signature = 0;
        FnodeAt(kDeleted).Runs.Leaves[0].RunLength = 1;
        FnodeAt(kDeleted).Runs.Leaves[0].PhysicalSector = kDeleted + 1;
        FnodeAt(kDeleted).Alloc.UsedEntries = 1;
        FnodeAt(kDeleted).Alloc.FreeEntries = 7;
        FnodeAt(kDeleted).Alloc.FirstFree = 20;
        // Used: the root, the files and their runs, the directory.
        for (uint32_t s = kRootDnode; s < kRootDnode + 4; ++s) MarkUsed(s);
        MarkUsed(kRootFnode);
        for (uint32_t s = kFirstFree; s < kFirstFree + 40; ++s) MarkUsed(s);
        for (uint32_t s = kManyDnode; s < kManyDnode + 4; ++s) MarkUsed(s);
    }

    void MarkUsed(uint32_t s) { Sector(kBand0Bitmap)[s / 8] &= uint8_t(~(1u << (s % 8))); }
};

}  // namespace editortest
