// Directory modification on an assembled volume: the list edits, and the
// rewrite of the root directory as trees of one, two and three levels
// that the reading functions read back entry for entry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dirmod_volume.h"
#include "hpfs/readblock.h"
#include "platform/doscalls.h"
#include "platform/file_provider.h"
#include "platform/pause.h"

using dirmod_test::DirVolume;

namespace {

// Edits the root directory as a list in memory, writes it out as a dnode tree, and checks the
// result from the disk. MakeEntry builds a raw entry, OpenRoot loads the root into list_, AddFile
// and RemoveFile change that list, and nothing of it reaches the volume as a directory until
// RewriteDirectory. ReadBack then lists the names through a second list, while Leaves walks the
// raw dnodes and checks their links. A test that goes on after a rewrite closes list_ and opens
// the root again, so that the list knows the new dnodes. The DeleteFile tests stand apart and work
// on a FileRecord.
std::vector<uint8_t> MakeEntry(const std::string& name, uint32_t fnode, uint32_t size = 0) {
    const uint32_t length = hpfs::DirEntryLength(uint32_t(name.size()), false);
    // One spare byte follows the entry, so the entry's true length is e.size() - 1, as the tests
    // below use it.
    std::vector<uint8_t> e(length + 1, 0);
    // Fields go in by byte offset, little-endian; those not written here stay zero.
    PutLe16(e.data(), uint16_t(length));
    e[3] = hpfs::kAttrArchive;
    PutLe32(e.data() + 4, fnode);
    PutLe32(e.data() + 8, 0x60000000);
    PutLe32(e.data() + 12, size);
    e[30] = uint8_t(name.size());
    std::memcpy(e.data() + 31, name.data(), name.size());
    return e;
}

std::string NameOf(const uint8_t* entry) {
    const auto* e = reinterpret_cast<const hpfs::DirEntry*>(entry);
    // Built from NameLength, so the name needs no terminator.
    return std::string(e->Name, e->NameLength);
}

class DirModify : public DirVolume {
protected:
    void OpenRoot() {
        ASSERT_EQ(tavrel::ReadSectors(&d, d.rootFnode, 1, fnode_), 0u);
        uint32_t r = FindFirst(&d, &list_, d.rootFnode, fnode_, entry_);
        // Only the high half counts as an error here. The low half is nonzero when there is no
        // first entry, which is normal for an empty root.
        ASSERT_EQ(r & 0xFFFF0000u, 0u) << std::hex << r;
    }
    void TearDown() override {
        // The list goes before the drive it was opened on.
        CloseFind(&list_);
        DirVolume::TearDown();
    }
    // The names of the root directory as read from the disk afresh.
    std::vector<std::string> ReadBack(uint32_t* status = nullptr) {
        // A list and buffers of its own keep list_ and entry_ as the test left them.
        DirList* l = nullptr;
        uint8_t fnode[512], entry[kEntryBufferSize];
        EXPECT_EQ(tavrel::ReadSectors(&d, d.rootFnode, 1, fnode), 0u);
        uint32_t r = FindFirst(&d, &l, d.rootFnode, fnode, entry);
        if (status) *status = r;
        std::vector<std::string> names;
        if ((r & 0xFFFF) == 0) {
            // FindFirst has already delivered the first entry, so it is stored before FindNext is
            // asked for more.
            do names.push_back(NameOf(entry));
            while (FindNext(&d, l, entry) == 0);
        }
        CloseFind(&l);
        return names;
    }
    // Takes the top from the fnode on disk and not from d or list_, so it can serve to check what
    // those two hold.
    uint32_t TopDnode() {
        uint8_t fnode[512];
        EXPECT_EQ(tavrel::ReadSectors(&d, d.rootFnode, 1, fnode), 0u);
        return reinterpret_cast<hpfs::Fnode*>(fnode)->Runs.Leaves[0].PhysicalSector;
    }
    // Depth of every leaf below `dnode` (checks each dnode's own fields).
    void Leaves(uint32_t dnode, uint32_t parent, uint32_t depth, std::vector<uint32_t>* depths) {
        std::vector<uint8_t> b = Raw(dnode, 4);
        const auto& dn = *reinterpret_cast<const hpfs::Dnode*>(b.data());
        ASSERT_EQ(dn.Signature.get(), hpfs::kDnodeSig);
        ASSERT_EQ(dn.Self.get(), dnode);
        // For the top dnode the parent is the directory's fnode; below it, the dnode that points
        // down to this one.
        ASSERT_EQ(dn.Parent.get(), parent);
        ASSERT_LE(dn.FirstFree.get(), 2048u);
        // The entries begin right after the 20-byte dnode header.
        uint32_t at = 20;
        bool anyDown = false, anyPlain = false;
        std::vector<uint32_t> downs;
        for (;;) {
            // Checked before the entry is used, since a bad length would lead the walk out of the
            // buffer or keep it in place.
            ASSERT_TRUE(hpfs::DirEntryValidAt(dn, at));
            const auto& e = *reinterpret_cast<const hpfs::DirEntry*>(b.data() + at);
            if (e.Flags & hpfs::kEntryDown) {
                anyDown = true;
                downs.push_back(hpfs::DirEntryDown(e));
            } else {
                anyPlain = true;
            }
            // The end entry's length is added before the loop stops, so `at` must come out at
            // FirstFree. The end entry may also carry a down pointer, and that one is followed
            // too.
            at += e.Length;
            if (e.Flags & hpfs::kEntryEnd) break;
        }
        EXPECT_EQ(at, dn.FirstFree.get());
        EXPECT_FALSE(anyDown && anyPlain) << "dnode " << dnode << " mixes entries with and without down pointers";
        // A dnode without down pointers is a leaf. The depths are collected so the caller can
        // demand that they are all equal.
        if (!anyDown) depths->push_back(depth);
        for (uint32_t down : downs) Leaves(down, dnode, depth + 1, depths);
    }
    std::vector<uint8_t> Image() const {
        return Raw(0, sectors_);
    }

    // Opened by OpenRoot and released in TearDown. AddFile gets its address and so can replace it;
    // keep no pointer into the list across an add.
    DirList* list_ = nullptr;
    uint8_t fnode_[512];
    uint8_t entry_[kEntryBufferSize];
};

TEST_F(DirModify, AddIntoEmptyListGoesToTheFirstPlace) {
    OpenRoot();
    ASSERT_EQ(list_->entryCount, 0);
    auto e = MakeEntry("README.TXT", 5000);
    ASSERT_EQ(AddFile(&d, &list_, e.data()), 0u);
    EXPECT_EQ(list_->entryCount, 1);
    EXPECT_EQ(list_->current, kDirListFirst);
    // The list grows by the entry's own length, without the spare byte MakeEntry adds.
    EXPECT_EQ(list_->end, kDirListFirst + e.size() - 1);
    EXPECT_EQ(std::memcmp(DirListAt(list_, kDirListFirst), e.data(), e.size() - 1), 0);
}

TEST_F(DirModify, AddKeepsOrderAndRefusesTheSameNameInAnyCase) {
    OpenRoot();
    for (const char* n : {"MIDDLE", "alpha", "Zulu", "beta"}) ASSERT_EQ(AddFile(&d, &list_, MakeEntry(n, 5000).data()), 0u) << n;
    const uint32_t end = list_->end;
    EXPECT_EQ(AddFile(&d, &list_, MakeEntry("ALPHA", 6000).data()), kAddExists);
    EXPECT_EQ(AddFile(&d, &list_, MakeEntry("middle", 6000).data()), kAddExists);
    // A refused add leaves no trace in the list.
    EXPECT_EQ(list_->end, end);
    std::vector<std::string> names;
    // Goes back to the start of the list, since the adds have moved its position.
    ASSERT_EQ(FirstEntry(&d, list_, entry_), 0u);
    do names.push_back(NameOf(entry_));
    while (FindNext(&d, list_, entry_) == 0);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "MIDDLE", "Zulu"}));
    // Removing needs the exact case, unlike adding: "Alpha" is missing here although AddFile would
    // refuse it as already present.
    EXPECT_EQ(RemoveFile(&d, list_, "Alpha"), kRemoveMissing);
    EXPECT_EQ(list_->entryCount, 4);
    EXPECT_EQ(RemoveFile(&d, list_, "alpha"), 0u);
    EXPECT_EQ(list_->entryCount, 3);
    EXPECT_EQ(RemoveFile(&d, list_, "alpha"), kRemoveMissing);
}

struct BadEntryCase {
    const char* name;
    int lengthDelta;
    int nameLength;  // -1: the name's own
};

class DirModifyBadEntry : public DirModify, public testing::WithParamInterface<BadEntryCase> {};

TEST_P(DirModifyBadEntry, IsRefused) {
    OpenRoot();
    auto e = MakeEntry("SOMEFILE", 5000);
    // The entry starts out valid at 40 bytes (31 + 8, rounded up to a multiple of 4), and each
    // case spoils one field.
    PutLe16(e.data(), uint16_t(int(GetLe16(e.data())) + GetParam().lengthDelta));
    if (GetParam().nameLength >= 0) e[30] = uint8_t(GetParam().nameLength);
    // Room for what the damaged fields claim: a length of 340 or a name ending at 31 + 200 = 231
    // still lies inside the buffer.
    e.resize(400, 0);
    EXPECT_EQ(AddFile(&d, &list_, e.data()), kDirModInvalid);
    EXPECT_EQ(list_->end, kDirListFirst);
}

// For SOMEFILE the lengths become 36, too short for the 39 bytes up to the name's end, 41, no
// multiple of 4, and 340, far more than the name calls for. A name length of 200 runs past the
// entry's 40 bytes.
INSTANTIATE_TEST_SUITE_P(Entries, DirModifyBadEntry,
                         testing::Values(BadEntryCase{"LengthTooShort", -4, -1}, BadEntryCase{"LengthOdd", 1, -1},
                                         BadEntryCase{"LengthHuge", 300, -1}, BadEntryCase{"NameEmpty", 0, 0},
                                         BadEntryCase{"NameLongerThanEntry", 0, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirModify, NoListIsRefused) {
    DirList* none = nullptr;
    auto e = MakeEntry("X", 1);
    EXPECT_EQ(AddFile(&d, &none, e.data()), kDirModInvalid);
    EXPECT_EQ(RemoveFile(&d, nullptr, "X"), kDirModInvalid);
    EXPECT_EQ(RewriteDirectory(&d, nullptr), kDirModInvalid);
}

std::string NumberedName(uint32_t i, uint32_t length) {
    // Appended to a named string: "literal" + a temporary trips GCC 12's
    // -Wrestrict false positive in Release builds.
    std::string n = "F";
    // Counting from 100000 keeps every number six digits wide for the counts used here, so names
    // made in rising order of i are also in directory order. The shape test relies on that when it
    // compares against its list of wanted names.
    n += std::to_string(100000 + i);
    while (n.size() < length) n += char('a' + (i + n.size()) % 26);
    return n;
}

TEST_F(DirModify, PassingTheLimitGivesFourThenSixAndIsNotWritten) {
    OpenRoot();
    uint32_t rc = 0, i = 0;
    while ((rc = AddFile(&d, &list_, MakeEntry(NumberedName(i, 200), 5000).data())) == 0) ++i;
    // This status comes with the entry already inserted: the end lies past the limit, but taking
    // off the last entry's length brings it back within it.
    EXPECT_EQ(rc, kAddNowFull);
    EXPECT_GT(list_->end, kDirListLimit);
    EXPECT_LE(list_->end - (hpfs::DirEntryLength(200, false)), kDirListLimit);
    const int32_t count = list_->entryCount;
    // Once past the limit even a short entry is turned away, and the count stays.
    EXPECT_EQ(AddFile(&d, &list_, MakeEntry("ZZZ", 5000).data()), kAddListFull);
    EXPECT_EQ(list_->entryCount, count);
    std::vector<uint8_t> before = Image();
    // The size is checked before anything is written, so the old directory survives whole.
    EXPECT_EQ(RewriteDirectory(&d, list_), kRewriteTooLarge);
    EXPECT_TRUE(Image() == before);
}

struct ShapeCase {
    const char* name;
    uint32_t entries;
    uint32_t nameLength;
    uint32_t depth;   // levels below the top dnode
};

class DirModifyShape : public DirModify, public testing::WithParamInterface<ShapeCase> {};

TEST_P(DirModifyShape, RewriteReadsBackEntryForEntry) {
    const ShapeCase& c = GetParam();
    OpenRoot();
    std::vector<std::string> want;
    for (uint32_t i = 0; i < c.entries; ++i) {
        want.push_back(NumberedName(i, c.nameLength));
        // The fnode number and the size differ from entry to entry; the names alone are compared
        // on reading back.
        ASSERT_EQ(AddFile(&d, &list_, MakeEntry(want.back(), 5000 + i, i).data()), 0u);
    }
    const uint32_t end = list_->end;
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    // The rewrite has given up the old dnodes, so the list holds none; opening the root again
    // collects the new ones.
    EXPECT_EQ(list_->dnodeCount, 0);
    uint32_t status = 0;
    EXPECT_EQ(ReadBack(&status), want);
    EXPECT_EQ(status & 0xFFFF0000u, 0u) << std::hex << status;

    const uint32_t top = TopDnode();
    EXPECT_EQ(uint32_t(list_->topDnode), top);
    std::vector<uint8_t> t = Raw(top, 4);
    const auto& dn = *reinterpret_cast<const hpfs::Dnode*>(t.data());
    std::vector<uint32_t> depths;
    Leaves(top, d.rootFnode, 0, &depths);
    ASSERT_FALSE(depths.empty());
    for (uint32_t x : depths) EXPECT_EQ(x, c.depth);
    if (c.depth == 0) {
        // The flags tell the two shapes apart: 3 for a top dnode that is the whole tree, 1 for one
        // with levels below it.
        EXPECT_EQ(dn.Flags.get(), 3u);
        // The dnode ends 24 bytes further on than the list did, so a list ending at 2020 gives
        // 2044.
        EXPECT_EQ(dn.FirstFree.get(), end + 24);
    } else {
        EXPECT_EQ(dn.Flags.get(), 1u);
    }
    // The top is marked used, wherever it lies.
    if (top >= BandStart() && top <= BandEnd())
        EXPECT_FALSE(DirBitFree((top - BandStart()) / 4));
    else
        EXPECT_FALSE(SectorFree(top));

    // A second rewrite frees what the first wrote and reads the same.
    CloseFind(&list_);
    // Loads the tree just written, so this rewrite has real dnodes to replace.
    OpenRoot();
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    EXPECT_EQ(ReadBack(), want);
    CloseDrive(&d);
    Reopen();
    EXPECT_EQ(CheckHPFS(&d), 0u);
}

// Names of 8 characters make 40-byte entries: 48 take 1920 bytes and fit one dnode, 60 take 2400
// and do not. Names of 250 make 284 bytes, at most seven to a dnode, so two levels hold no more
// than 7 + 8 * 7 = 63 of them and 210 need a third.
INSTANTIATE_TEST_SUITE_P(Trees, DirModifyShape,
                         testing::Values(ShapeCase{"Empty", 0, 8, 0}, ShapeCase{"One", 1, 8, 0},
                                         ShapeCase{"FullOneDnode", 48, 8, 0},
                                         ShapeCase{"TwoLevelsSmall", 60, 8, 1},
                                         ShapeCase{"TwoLevelsMany", 1000, 12, 1},
                                         ShapeCase{"TwoLevelsLongNames", 30, 250, 1},
                                         ShapeCase{"ThreeLevelsLongNames", 210, 250, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirModify, ListEndingAt2023AndAt2024) {
    // One dnode takes a list up to 2023; entries are multiples of 4, so 2020
    // is the last single one and 2024 two levels.
    OpenRoot();
    uint32_t i = 0;
    while (list_->end + 40 <= 2020) ASSERT_EQ(AddFile(&d, &list_, MakeEntry(NumberedName(i++, 8), 5000).data()), 0u);
    uint32_t room = 2020 - list_->end;
    // A name of room - 31 characters fills the space exactly, for instance 5 characters for 36
    // bytes. It works only if the loop leaves 32 or 36 bytes, which depends on where the list
    // starts and on the 40-byte entries.
    ASSERT_EQ(AddFile(&d, &list_, MakeEntry(std::string(room - 31, 'Y'), 5000).data()), 0u);
    ++i;
    ASSERT_EQ(list_->end, 2020u);
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    std::vector<uint8_t> t = Raw(TopDnode(), 4);
    EXPECT_EQ(reinterpret_cast<const hpfs::Dnode*>(t.data())->FirstFree.get(), 2044u);
    EXPECT_EQ(reinterpret_cast<const hpfs::Dnode*>(t.data())->Flags.get(), 3u);
    CloseFind(&list_);
    OpenRoot();
    // Nine characters make another 40 bytes, which carries the list past 2023.
    ASSERT_EQ(AddFile(&d, &list_, MakeEntry("ZZZZZZZZZ", 5000).data()), 0u);
    ASSERT_GT(list_->end, 2023u);
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    t = Raw(TopDnode(), 4);
    EXPECT_EQ(reinterpret_cast<const hpfs::Dnode*>(t.data())->Flags.get(), 1u);
    // The variable i counts the numbered names and the Y entry; the one added is the Z entry.
    EXPECT_EQ(ReadBack().size(), size_t(i + 1));
}

TEST_F(DirModify, DirectoryFnodeThatIsNoneIsRefusedUnwritten) {
    OpenRoot();
    ASSERT_EQ(AddFile(&d, &list_, MakeEntry("A", 5000).data()), 0u);
    std::vector<uint8_t> before = Image();
    const uint32_t real = list_->dirFnode;
    // A sector on the volume that holds a bitmap and no fnode; the next one tried lies off the
    // volume altogether.
    list_->dirFnode = d.superblock.DirBitMap;
    EXPECT_EQ(RewriteDirectory(&d, list_), kDirModInvalid);
    list_->dirFnode = d.superblock.TotalSectors + 10;
    EXPECT_EQ(RewriteDirectory(&d, list_), kDirModInvalid);
    // The good fnode is put back first, so that the last refusal can only come from an end beyond
    // the list's allocation.
    list_->dirFnode = real;
    list_->end = list_->allocSize + 4;
    EXPECT_EQ(RewriteDirectory(&d, list_), kDirModInvalid);
    EXPECT_TRUE(Image() == before);
}

TEST_F(DirModify, AddDirectoryOpensAnEmptyListWithAClaimedTop) {
    OpenRoot();
    DirList* sub = nullptr;
    auto e = MakeEntry("SUBDIR", 7000);
    e[3] = hpfs::kAttrDirectory;
    ASSERT_EQ(AddDirectory(&d, &list_, &sub, 7000, e.data()), 0u);
    ASSERT_NE(sub, nullptr);
    // The new list is tied to its parent by fnode, and its top dnode is claimed in the band bitmap
    // at once, before the directory has any entry.
    EXPECT_EQ(sub->parentFnode, int32_t(d.rootFnode));
    EXPECT_EQ(sub->dirFnode, 7000u);
    EXPECT_NE(sub->topDnode, 0);
    EXPECT_FALSE(DirBitFree((uint32_t(sub->topDnode) - BandStart()) / 4));
    EXPECT_EQ(sub->end, kDirListFirst);
    EXPECT_EQ(list_->entryCount, 1);
    // The name is now in the parent's list, so a second add is refused just as a file's would be.
    EXPECT_EQ(AddDirectory(&d, &list_, &sub, 0, e.data()), kAddExists);
    CloseFind(&sub);
}

TEST_F(DirModify, DeleteFileOfAMissingFileLeavesTheRecord) {
    FileRecord r{};
    std::strcpy(r.dir, "nosuchdir/");
    std::strcpy(r.name, "nofile");
    // Failure keeps the name, where success clears it, so a caller can tell from the record
    // whether the file is gone.
    EXPECT_NE(DeleteFile(&r), 0u);
    EXPECT_STREQ(r.name, "nofile");
}

// The root rewritten into a new top dnode: the record's copy of the root's
// top follows, so a path walk of the same session finds every name.
TEST_F(DirModify, RootRewriteKeepsThePathWalksRoot) {
    OpenRoot();
    for (int i = 0; i < 200; ++i) {
        std::string name = "name_";
        name += std::to_string(1000 + i);
        // Every entry points at the root's own fnode, a sector that does hold one, where other
        // tests use bare numbers such as 5000.
        std::vector<uint8_t> e = MakeEntry(name, d.rootFnode);
        ASSERT_EQ(AddFile(&d, &list_, e.data()), 0u);
    }
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    EXPECT_EQ(d.rootDnode, TopDnode());
    // Any pause during the walk returns at once. The loop below uses EXPECT and not ASSERT, so a
    // failure cannot leave the test before the old function is put back.
    platform::PauseFunction before = platform::SetPauseFunction([](uint32_t) {});
    // The first and the last of the 200 names, 1000 and 1000 + 199, lie at opposite ends of the
    // tree.
    for (const char* name : {"name_1000", "name_1199"}) {
        FileRecord r{};
        EXPECT_EQ(FindFile(&d, &r, "T:\\", name, 0), 0u) << name;
    }
    platform::SetPauseFunction(before);
}

// With the band full a rewrite still finds its blocks: the old dnodes.
TEST_F(DirModify, RewriteReusesTheOldDnodesWhenTheBandIsFull) {
    OpenRoot();
    for (uint32_t i = 0; i < 60; ++i) ASSERT_EQ(AddFile(&d, &list_, MakeEntry(NumberedName(i, 8), 5000).data()), 0u);
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    CloseFind(&list_);
    OpenRoot();
    // Opening the root has recorded the dnodes of the tree now on disk.
    std::set<uint32_t> old(list_->dnodes, list_->dnodes + list_->dnodeCount);
    // The band is filled only after the tree is written, so its own blocks are marked used too and
    // nothing in the band is free.
    for (uint32_t b = 0; b < BandBlocks(); ++b) SetDirBit(b, false);
    ASSERT_EQ(AddFile(&d, &list_, MakeEntry("ZZZZZZZZ", 5000).data()), 0u);
    ASSERT_EQ(RewriteDirectory(&d, list_), 0u);
    CloseFind(&list_);
    OpenRoot();
    // Ordinary space outside the band is still free, and FindDirFree would turn to it if the old
    // dnodes were not freed before new blocks are sought. Finding only old sectors here shows that
    // they were.
    for (int32_t i = 0; i < list_->dnodeCount; ++i) EXPECT_EQ(old.count(uint32_t(list_->dnodes[i])), 1u);
    EXPECT_EQ(ReadBack().size(), 61u);
}

// A file named on a drive: the drive bound to this volume's image has no
// file system attached, so the system's error comes back (26), a letter
// bound to nothing gives 15; the record, the image and a host file that
// happens to bear the same name are all left as they were.
TEST_F(DirModify, DeleteFileOnADriveWithoutFileSystem) {
    // On a host where the backslash is no separator this is one plain file name in the current
    // directory, just what a delete passed straight to the host would hit.
    const std::string hostTwin = "T:\\DOCS\\GONE.TXT";
    { FILE* f = std::fopen(hostTwin.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::vector<uint8_t> image = Raw(0, sectors_);
    struct Case {
        const char* dir;
        // The lower-case letter must reach the same drive, so both forms give the same status.
        uint32_t status;
    } cases[] = {{"T:\\DOCS\\", ERROR_NOT_DOS_DISK}, {"t:\\DOCS\\", ERROR_NOT_DOS_DISK}, {"Q:\\DOCS\\", ERROR_INVALID_DRIVE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        FileRecord r{};
        std::strcpy(r.dir, c.dir);
        std::strcpy(r.name, "GONE.TXT");
        // A recognisable number, to show that a failed delete does not clear this field.
        r.fnodeSector = 1234;
        EXPECT_EQ(DeleteFile(&r), c.status);
        EXPECT_STREQ(r.dir, c.dir);
        EXPECT_STREQ(r.name, "GONE.TXT");
        EXPECT_EQ(r.fnodeSector, 1234u);
    }
    FILE* f = std::fopen(hostTwin.c_str(), "r");
    EXPECT_NE(f, nullptr) << "a host file was deleted";
    if (f) std::fclose(f);
    std::remove(hostTwin.c_str());
    EXPECT_TRUE(Raw(0, sectors_) == image);
}

// A drive whose files a provider answers (the file system engine over an
// image, for one): DeleteFile deletes through the file services, the path
// the provider sees is the record's directory and name on that drive.
TEST_F(DirModify, DeleteFileThroughTheDrivesFileServices) {
    struct Seen {
        std::vector<std::string> removed;
    } seen;
    platform::FileProvider provider;
    provider.context = &seen;
    // The path arrives without its drive letter. This lambda captures nothing and answers from
    // fixed paths; the one for remove reaches the test's record through the context.
    provider.stat = [](void*, const char* path, platform::ProvidedStat* out) -> uint32_t {
        if (std::string(path) == "\\") {
            out->directory = true;
            out->id = 1;
            return 0;
        }
        if (std::string(path) == "\\DOCS") {
            out->directory = true;
            out->id = 2;
            return 0;
        }
        if (std::string(path) == "\\DOCS\\GONE.TXT") {
            out->id = 3;
            return 0;
        }
        return ERROR_FILE_NOT_FOUND;
    };
    provider.remove = [](void* context, const char* path) -> uint32_t {
        static_cast<Seen*>(context)->removed.push_back(path);
        return 0;
    };
    // The provider and its context are locals of this test, so it must be unregistered before they
    // go out of scope.
    ASSERT_TRUE(platform::RegisterFileProvider('P', &provider));
    FileRecord r{};
    std::strcpy(r.dir, "P:\\DOCS\\");
    std::strcpy(r.name, "GONE.TXT");
    EXPECT_EQ(DeleteFile(&r), 0u);
    EXPECT_EQ(r.name[0], 0);
    // The success above cleared the name, so the record is filled in again for the second delete.
    std::strcpy(r.dir, "P:\\DOCS\\");
    std::strcpy(r.name, "NONE.TXT");
    EXPECT_EQ(DeleteFile(&r), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(r.name, "NONE.TXT");
    EXPECT_TRUE(platform::UnregisterFileProvider('P'));
    // Only the existing file reached remove. That callback would have recorded NONE.TXT and
    // returned 0, so the failure came from stat beforehand.
    EXPECT_EQ(seen.removed, (std::vector<std::string>{"\\DOCS\\GONE.TXT"}));
}

TEST_F(DirModify, DeleteFileRemovesAndClears) {
    const std::string name = testsupport::PerTestName("victim");
    { FILE* f = std::fopen(name.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    FileRecord r{};
    // The directory carries its own trailing separator, as in the drive cases above, and the name
    // follows it directly.
    std::strcpy(r.dir, "./");
    std::strcpy(r.name, name.c_str());
    EXPECT_EQ(DeleteFile(&r), 0u);
    EXPECT_EQ(r.name[0], 0);
    EXPECT_EQ(std::fopen(name.c_str(), "r"), nullptr);
}

}  // namespace
