// FixEntry: an entry and its fnode made to agree, on a volume the Linux
// driver wrote (its code pages, directory band and dnodes).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/transfers.h"
#include "hpfs/tavrel.h"
#include "tests/hpfs/undelete_volume.h"

namespace undeletetest {
namespace {

class FixEntryTest : public LinuxVolume {
protected:
    void SetUp() override {
        Load("linux_deleted");
        // A file's fnode as the driver wrote it, and an entry made from it.
        fileSector_ = FnodeOf("/live/plain.txt");
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(fileSector_), &fnode_, 1), 0u);
        Make("plain.txt");
    }
    void Make(const std::string& name) {
        std::memset(entry_, 0, sizeof entry_);
        auto& e = Entry();
        e.Length = uint16_t(hpfs::DirEntryLength(uint32_t(name.size()), false));
        e.Fnode = fileSector_;
        e.FileSize = fnode_.FileSize.get();
        e.CodePage = 0;
        e.NameLength = uint8_t(name.size());
        std::memcpy(e.Name, name.data(), name.size());
        fnode_.NameLength = uint8_t(name.size());
        std::memset(fnode_.Name, 0, sizeof fnode_.Name);
        std::memcpy(fnode_.Name, name.data(), name.size() < 15 ? name.size() : 15);
    }
    hpfs::DirEntry& Entry() { return *reinterpret_cast<hpfs::DirEntry*>(entry_); }
    uint32_t Fix() { return FixEntry(&d, entry_, &fnode_); }

    uint32_t fileSector_ = 0;
    hpfs::Fnode fnode_;
    uint8_t entry_[kEntryBufferSize];
};

TEST_F(FixEntryTest, AgreeingEntryIsLeftAlone) {
    EXPECT_EQ(Fix(), 0u);
}

TEST_F(FixEntryTest, NameLengthCodePageSizeAndLongNameFlag) {
    const std::string twenty = "abcdefghijklmnopqrst";
    Make(twenty);
    fnode_.NameLength = 3;
    EXPECT_EQ(Fix(), kFixEntryChanged | kFixFnodeChanged);
    EXPECT_EQ(fnode_.NameLength, 20u);
    EXPECT_EQ(std::string(fnode_.Name, 15), twenty.substr(0, 15));
    EXPECT_TRUE(Entry().Attributes & hpfs::kAttrLongName);
    EXPECT_EQ(Entry().Length, hpfs::DirEntryLength(20, false));

    Make("short.txt");
    Entry().Attributes = hpfs::kAttrLongName;
    d.codePageCount = 2;
    d.codePageIndex = 1;
    Entry().CodePage = 2;
    Entry().FileSize = 1;
    Entry().Length = 200;
    EXPECT_EQ(Fix(), kFixEntryChanged);
    EXPECT_FALSE(Entry().Attributes & hpfs::kAttrLongName);
    EXPECT_EQ(Entry().CodePage, 1u);
    EXPECT_EQ(Entry().FileSize, fnode_.FileSize);
    EXPECT_EQ(Entry().Length, hpfs::DirEntryLength(9, false));
}

TEST_F(FixEntryTest, InvalidCharactersBecomeUnderscores) {
    Make("a?b*c");
    EXPECT_TRUE(Fix() & kFixEntryChanged);
    EXPECT_EQ(std::string(Entry().Name, Entry().NameLength), "a_b_c");
    EXPECT_EQ(std::string(fnode_.Name, 5), "a_b_c");
}

// The kind of the entry follows the first run: a dnode of its own, or a
// sector in the directory band, makes a directory; an fnode whose
// allocation lies in allocation sectors is a file whatever those bytes say.
TEST_F(FixEntryTest, DirectoryOrFile) {
    const uint32_t inBand = d.superblock.DirBandStart + 8;
    fnode_.Runs.Leaves[0].PhysicalSector = inBand;
    EXPECT_EQ(Fix(), kFixEntryChanged | kFixFnodeChanged);
    EXPECT_EQ(fnode_.DirFlag, 1u);
    EXPECT_TRUE(Entry().Attributes & hpfs::kAttrDirectory);
    EXPECT_EQ(Entry().FileSize, 0u);

    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(FnodeOf("/live/frag.bin")), &fnode_, 1), 0u);
    ASSERT_TRUE(fnode_.Alloc.Flags & hpfs::kAllocInternal);
    const hpfs::Fnode before = fnode_;
    fileSector_ = FnodeOf("/live/frag.bin");
    Make("frag.bin");
    fnode_.Runs.Leaves[0].PhysicalSector = inBand;  // the bytes of the second internal entry
    Entry().Attributes = hpfs::kAttrDirectory;
    EXPECT_EQ(Fix(), kFixEntryChanged);
    EXPECT_EQ(fnode_.DirFlag, 0u);
    EXPECT_EQ(fnode_.FileSize, before.FileSize);
    EXPECT_FALSE(Entry().Attributes & hpfs::kAttrDirectory);

    // A real directory: its first run is its top dnode.
    fileSector_ = FnodeOf("/live/sub");
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(fileSector_), &fnode_, 1), 0u);
    Make("sub");
    Entry().Attributes = hpfs::kAttrDirectory;
    Entry().FileSize = 0;
    Fix();
    EXPECT_EQ(fnode_.DirFlag, 1u);
}

// A .LONGNAME attribute that names something else is removed from the
// fnode (and its size from the entry's EaSize); a matching one stays.
TEST_F(FixEntryTest, LongNameAttribute) {
    auto put = [&](const std::string& text) {
        uint8_t* raw = reinterpret_cast<uint8_t*>(&fnode_);
        std::memset(raw + 196, 0, 316);
        const std::string name = ".LONGNAME";
        std::string value = "\xFD\xFF";
        value += char(text.size());
        value += '\0';
        value += text;
        raw[196] = 0;
        raw[197] = uint8_t(name.size());
        PutLe16(raw + 198, uint16_t(value.size()));
        std::memcpy(raw + 200, name.c_str(), name.size() + 1);
        std::memcpy(raw + 200 + name.size() + 1, value.data(), value.size());
        // A second attribute behind it, which must move down.
        const uint32_t next = 196 + 5 + uint32_t(name.size() + value.size());
        raw[next] = 0;
        raw[next + 1] = 1;
        PutLe16(raw + next + 2, 2);
        std::memcpy(raw + next + 4, "Z\0ok", 4);
        fnode_.EaOffset = 196;
        fnode_.EaInline = uint16_t(next - 196 + 8);
        Entry().EaSize = fnode_.EaInline;
        return next - 196;
    };
    put("plain.txt");
    EXPECT_EQ(Fix(), 0u);
    const uint32_t size = put("something.else");
    const uint16_t before = fnode_.EaInline;
    EXPECT_EQ(Fix(), kFixEntryChanged | kFixFnodeChanged);
    EXPECT_EQ(fnode_.EaInline, before - size);
    EXPECT_EQ(Entry().EaSize, before - size);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&fnode_);
    EXPECT_EQ(raw[197], 1u);
    EXPECT_EQ(raw[200], 'Z');
}

}  // namespace
}  // namespace undeletetest
