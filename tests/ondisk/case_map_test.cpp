// The case map taken from a volume's code page sectors: what is read from
// disk is trusted no further than the sector it lies in.
#include <gtest/gtest.h>

#include <cstring>

#include "ondisk/case_map.h"

using namespace hpfs;

namespace {

// A directory listing one code page of index 1 whose table lies in `data`
// at `offset`, the table mapping 0x82 to 'E'.
struct Sectors {
    CodePageDir dir{};
    CodePageData data{};
    explicit Sectors(uint32_t offset) {
        dir.Signature = kCodePageDirSig;
        dir.CodePages = 1;
        dir.Entries[0].Index = 1;
        dir.Entries[0].DataSector = 77;
        data.Signature = kCodePageDataSig;
        data.CodePages = 1;
        data.FirstIndex = 1;
        data.Offsets[0] = uint16_t(offset);
        if (offset + sizeof(CodePageDataEntry) <= sizeof data) {
            auto* e = reinterpret_cast<CodePageDataEntry*>(reinterpret_cast<uint8_t*>(&data) + offset);
            for (uint32_t c = 0; c < 128; ++c) e->CaseMap[c] = uint8_t(0x80 + c);
            e->CaseMap[0x02] = 'E';
        }
    }
};

TEST(CaseMap, TakenFromTheTableOfTheFirstCodePage) {
    Sectors s(offsetof(CodePageData, Body));
    EXPECT_EQ(CaseTableSector(s.dir), 77u);
    CaseMap m = AsciiCaseMap();
    ASSERT_TRUE(TakeCaseTable(s.dir, s.data, &m));
    EXPECT_EQ(m.upper[0x82], 'E');
    EXPECT_EQ(m.upper['e'], 'E');
    const uint8_t a[] = {0x82, 'z'}, b[] = {'F'}, c[] = {'e', 'Z'};
    EXPECT_LT(CompareNames(m, a, 2, b, 1), 0);   // é sorts as E, before F
    EXPECT_EQ(CompareNames(m, a, 2, c, 2), 0);
    EXPECT_GT(CompareNames(AsciiCaseMap(), a, 2, b, 1), 0);
}

TEST(CaseMap, DamagedSectorsLeaveTheMapAlone) {
    struct Case {
        const char* what;
        void (*damage)(Sectors&);
    } cases[] = {
        {"no directory signature", [](Sectors& s) { s.dir.Signature = 0; }},
        {"no code page listed", [](Sectors& s) { s.dir.CodePages = 0; }},
        {"no data signature", [](Sectors& s) { s.data.Signature = 0; }},
        {"index below the sector's first", [](Sectors& s) { s.data.FirstIndex = 2; }},
        {"index beyond the sector's count", [](Sectors& s) { s.dir.Entries[0].Index = 4; }},
        {"count beyond what a sector holds", [](Sectors& s) { s.dir.Entries[0].Index = 5, s.data.CodePages = 9; }},
        {"offset into the header", [](Sectors& s) { s.data.Offsets[0] = 4; }},
        {"table running past the sector", [](Sectors& s) { s.data.Offsets[0] = 400; }},
        {"offset far beyond the sector", [](Sectors& s) { s.data.Offsets[0] = 0xFFFF; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sectors s(offsetof(CodePageData, Body));
        c.damage(s);
        CaseMap m = AsciiCaseMap();
        if (CaseTableSector(s.dir) != 0) {
            EXPECT_FALSE(TakeCaseTable(s.dir, s.data, &m));
        }
        const CaseMap ascii = AsciiCaseMap();
        EXPECT_EQ(std::memcmp(&m, &ascii, sizeof m), 0);
    }
}

}  // namespace
