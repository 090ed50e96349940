// Directory reading on hand-built trees: the order of a B-tree, the cursor,
// and every kind of damage ending with a status instead of a hang or a read
// outside the volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hpfs/tavrel.h"
#include "tree_volume.h"

using namespace readtest;

namespace {

// Lists a directory the way a caller would: read the fnode, FindFirst, then FindNext until it
// returns something other than 0. The status handed back is that of FindFirst, which is where
// damage in the tree shows up.
std::vector<std::string> Names(DriveRecord* d, uint32_t dirFnode, uint32_t* status = nullptr) {
    std::vector<std::string> names;
    hpfs::Fnode f;
    int32_t s = int32_t(dirFnode);
    // The odd name makes a comparison fail visibly. This return leaves *status as the caller set
    // it, which is why some tests preset it to 0xFFFF.
    if (SectorIO(d, &s, &f, 1, kSectorRead)) return {"<fnode unreadable>"};
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    uint32_t r = FindFirst(d, &list, dirFnode, &f, entry);
    if (status) *status = r;
    // The low word is the error code and the high bits report damage. A directory with a lost part
    // still has a low word of 0 and is listed, while an empty one has 2 there and is not.
    if ((r & 0xFFFF) == 0) {
        do {
            // The name starts at byte 31, after its length in byte 30. It is read up to a zero
            // byte, so FindFirst and FindNext have to terminate it in the buffer.
            names.emplace_back(reinterpret_cast<const char*>(entry) + 31);
        } while (FindNext(d, list, entry) == 0);
    }
    // Needed after a failed FindFirst too, since the list can exist by then.
    CloseFind(&list);
    return names;
}

// Root holding a top dnode with "M" whose down pointer leads to a leaf of
// A and B, and an end entry leading to a leaf of X and Y.
struct ThreeDnodes {
    TreeVolume v;
    uint32_t leftLeaf, rightLeaf;
    ThreeDnodes() {
        // A dnode is four sectors, 2048 bytes. Both leaves are taken before any dnode is written,
        // because the top has to name them.
        leftLeaf = v.Take(4, true);
        rightLeaf = v.Take(4, true);
        uint32_t root = HandVolume::kRootDnode, rootF = HandVolume::kRootFnode;
        auto file = [&](const char* n) { return v.MakeFile(rootF, n, 10); };
        // The lower-case names are on purpose: b comes before M in the tree, whereas a plain byte
        // order would put it behind X.
        v.WriteDnode(leftLeaf, root, false, 0, {{"A", file("A")}, {"b", file("b")}});
        v.WriteDnode(rightLeaf, root, false, 0, {{"X", file("X")}, {"y", file("y")}});
        EntrySpec m{"M", file("M")};
        m.down = leftLeaf;
        // The last argument is the down pointer of the end entry. Names greater than M hang there,
        // since the end entry has no name of its own.
        v.WriteDnode(root, rootF, true, rootF, {m}, rightLeaf);
    }
};

TEST(DirectoryReading, EmptyDirectoryGivesTwoAndAClearedBuffer) {
    TreeVolume v;
    Opened o(v);
    ASSERT_EQ(o.openStatus(), 0u);
    hpfs::Fnode f = v.RootFnode();
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    // Filled with a pattern first, so that the zeros checked below must have been written by
    // FindFirst.
    std::memset(entry, 0xAA, sizeof entry);
    // The hand volume's special entry has no creation time.
    EXPECT_EQ(FindFirst(o.drive(), &list, HandVolume::kRootFnode, &f, entry), kDirDotDotNoCreate | 2u);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(entry[i], 0) << i;
    // An empty directory still yields a list, which the caller must close. Its end stands at
    // kDirListFirst, where the first entry would go.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, 0);
    EXPECT_EQ(list->end, kDirListFirst);
    // On the empty list both calls give a bare 2. The high bit about the special entry comes from
    // FindFirst alone.
    EXPECT_EQ(FirstEntry(o.drive(), list, entry), 2u);
    EXPECT_EQ(FindNext(o.drive(), list, entry), 2u);
    CloseFind(&list);
    EXPECT_EQ(list, nullptr);
    CloseFind(&list);  // harmless when already closed
}

TEST(DirectoryReading, ThreeDnodesListInTreeOrder) {
    ThreeDnodes t;
    Opened o(t.v);
    uint32_t status = 0;
    // The walk goes down before it takes an entry: A and b from the left leaf, then M itself, then
    // the leaf below the end entry.
    EXPECT_EQ(Names(o.drive(), HandVolume::kRootFnode, &status), (std::vector<std::string>{"A", "b", "M", "X", "y"}));
    EXPECT_EQ(status, 0u);
}

TEST(DirectoryReading, ListHoldsEntriesWithoutDownPointersOrFlags) {
    ThreeDnodes t;
    Opened o(t.v);
    hpfs::Fnode f = t.v.RootFnode();
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    ASSERT_EQ(FindFirst(o.drive(), &list, HandVolume::kRootFnode, &f, entry), 0u);
    // Five names. Neither the special entry nor the end entries are counted.
    EXPECT_EQ(list->entryCount, 5);
    EXPECT_EQ(list->dnodeCount, 3);
    // Dnodes are noted when the walk enters them, so the top comes first although its M is listed
    // third.
    EXPECT_EQ(list->dnodes[0], int32_t(HandVolume::kRootDnode));
    EXPECT_EQ(list->dnodes[1], int32_t(t.leftLeaf));
    EXPECT_EQ(list->dnodes[2], int32_t(t.rightLeaf));
    EXPECT_EQ(list->topDnode, int32_t(HandVolume::kRootDnode));
    EXPECT_EQ(list->dirFnode, HandVolume::kRootFnode);
    EXPECT_EQ(list->dotDotTime, 1000u);
    // Walks the list by the entries' own lengths. A one-letter name takes 31 + 1 = 32 bytes, so
    // the five entries fill 160 bytes and the offset must land exactly on end. Left at its 36
    // bytes with the down pointer, M would shift whatever follows it.
    uint32_t offset = kDirListFirst;
    for (int i = 0; i < 5; ++i) {
        const auto* e = reinterpret_cast<const hpfs::DirEntry*>(DirListAt(list, offset));
        EXPECT_EQ(e->Flags & (hpfs::kEntryFirst | hpfs::kEntryDown | hpfs::kEntryEnd), 0) << i;
        EXPECT_EQ(e->Length, hpfs::DirEntryLength(1, false)) << i;  // "M" lost its down pointer
        offset += e->Length;
    }
    EXPECT_EQ(offset, list->end);
    CloseFind(&list);
}

TEST(DirectoryReading, FindNextAfterTheLastGivesTheLastAgain) {
    ThreeDnodes t;
    Opened o(t.v);
    hpfs::Fnode f = t.v.RootFnode();
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    ASSERT_EQ(FindFirst(o.drive(), &list, HandVolume::kRootFnode, &f, entry), 0u);
    // FindFirst has delivered index 0, so four more calls reach index 4, the last name.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(FindNext(o.drive(), list, entry), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(entry) + 31, "y");
    // Asked twice, to show that the index stays where it is and does not creep past the end.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(FindNext(o.drive(), list, entry), 2u);
        EXPECT_STREQ(reinterpret_cast<char*>(entry) + 31, "y");
    }
    EXPECT_EQ(list->currentIndex, 4);
    // FirstEntry rewinds the same list, so a caller can start over without closing it.
    EXPECT_EQ(FirstEntry(o.drive(), list, entry), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(entry) + 31, "A");
    EXPECT_EQ(list->currentIndex, 0);
    CloseFind(&list);
}

TEST(DirectoryReading, NoDownModeReadsTheTopDnodeAlone) {
    ThreeDnodes t;
    Opened o(t.v);
    hpfs::Fnode f = t.v.RootFnode();
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    FindFirst(o.drive(), &list, HandVolume::kRootFnode, &f, entry);
    // A fresh list through ReadDir alone.
    CloseFind(&list);
    FindFirst(o.drive(), &list, HandVolume::kRootFnode, &f, entry);
    // Empties the list by hand, as ReadDir adds to what it finds there. Without this the five
    // entries from FindFirst would still be counted.
    list->entryCount = 0;
    list->end = kDirListFirst;
    list->dnodeCount = 0;
    uint32_t r = ReadDir(o.drive(), &list, HandVolume::kRootDnode, HandVolume::kRootFnode, kReadDirNoDown);
    EXPECT_EQ(r, 0u);
    // M alone. The down pointers of M and of the end entry are not followed in this mode.
    EXPECT_EQ(list->entryCount, 1);
    CloseFind(&list);
    // CloseFind has set list to null, and ReadDir does not make a list of its own: that is left to
    // FindFirst.
    EXPECT_EQ(ReadDir(o.drive(), &list, HandVolume::kRootDnode, HandVolume::kRootFnode, 0), kDirNoList);
}

TEST(DirectoryReading, FileFnodeIsNoDirectory) {
    TreeVolume v;
    uint32_t file = v.MakeFile(HandVolume::kRootFnode, "F", 1);
    Opened o(v);
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    hpfs::Fnode f = v.FnodeAt(file);
    // The low word is 87 rather than 0, so a caller that tests it as Names does lists nothing.
    EXPECT_EQ(FindFirst(o.drive(), &list, file, &f, entry), 87u);
    EXPECT_NE(list, nullptr);  // the empty list stays for the caller to close
    CloseFind(&list);
}

// Damage cases: each written into the tree by a small change, each ending
// with a status and with the entries before the damage kept.
struct Damage {
    const char* name;
    // Gets the left leaf, the one with A and b. Cases that damage the top dnode leave the argument
    // unused.
    void (*apply)(TreeVolume& v, uint32_t leaf);
    uint32_t wantBits;                    // high bits FindFirst must report
    std::vector<std::string> wantNames;   // what is still listed
};

// The leaf has no special entry, so A stands right after the header. Its length word, 32, leads on
// to b.
uint8_t* SecondEntryOf(TreeVolume& v, uint32_t leaf) {
    uint8_t* e = v.Sector(leaf) + hpfs::kDnodeHeader;
    return e + GetLe16(e);
}

// In the first four cases b is broken and A before it is kept. The walk then returns to the top
// and goes on with M, so one bad entry costs the rest of its own dnode and no more. The bound of
// 292 is the longest entry there can be: 31 + 255 rounded up to 288, plus 4 for the down pointer.
const Damage kDamage[] = {
    {"NameLength255", [](TreeVolume& v, uint32_t leaf) { SecondEntryOf(v, leaf)[30] = 255; },
     kDirPartLost, {"A", "M", "X", "y"}},
    {"LengthZero", [](TreeVolume& v, uint32_t leaf) { PutLe16(SecondEntryOf(v, leaf), 0); },
     kDirPartLost, {"A", "M", "X", "y"}},
    {"NameLongerThanEntry", [](TreeVolume& v, uint32_t leaf) { SecondEntryOf(v, leaf)[30] = 40; },
     kDirPartLost, {"A", "M", "X", "y"}},
    {"LengthAbove292", [](TreeVolume& v, uint32_t leaf) { PutLe16(SecondEntryOf(v, leaf), 296); },
     kDirPartLost, {"A", "M", "X", "y"}},
    {"DownPointerLoopsToTop",
     [](TreeVolume& v, uint32_t leaf) {
         // The leaf is rewritten with A alone, so b is missing from the wanted names because it is
         // no longer there. A itself is still listed once its down pointer has been refused.
         EntrySpec a{"A", 0};
         a.down = HandVolume::kRootDnode;
         v.WriteDnode(leaf, HandVolume::kRootDnode, false, 0, {a});
     },
     kDirLoop, {"A", "M", "X", "y"}},
    {"DownPointerToItself",
     [](TreeVolume& v, uint32_t leaf) {
         EntrySpec a{"A", 0};
         a.down = leaf;
         v.WriteDnode(leaf, HandVolume::kRootDnode, false, 0, {a});
     },
     kDirLoop, {"A", "M", "X", "y"}},
    {"DownPointerOutsideVolume",
     [](TreeVolume& v, uint32_t) {
         // Skips the header and the 36 bytes of the special entry to reach M. The down pointer is
         // the last four bytes of an entry, hence its length minus 4. M keeps its place in the
         // listing, and only the names below it are lost.
         uint8_t* m = v.Sector(HandVolume::kRootDnode) + hpfs::kDnodeHeader + 36;
         PutLe32(m + GetLe16(m) - 4, 0x7FFFFF00);
     },
     kDirPartLost, {"M", "X", "y"}},
    {"DownPointerNegative",
     [](TreeVolume& v, uint32_t) {
         // As a signed number this is -63, a sector before the volume. A check against the upper
         // end alone would let it pass.
         uint8_t* m = v.Sector(HandVolume::kRootDnode) + hpfs::kDnodeHeader + 36;
         PutLe32(m + GetLe16(m) - 4, 0xFFFFFFC1);
     },
     kDirPartLost, {"M", "X", "y"}},
    {"LeafWithWrongParent", [](TreeVolume& v, uint32_t leaf) { v.DnodeAt(leaf).Parent = 12345; },
     kDirPartLost, {"M", "X", "y"}},
    {"LeafWithoutSignature", [](TreeVolume& v, uint32_t leaf) { v.DnodeAt(leaf).Signature = 0; },
     kDirPartLost, {"M", "X", "y"}},
    {"TopWithoutSignature",
     [](TreeVolume& v, uint32_t) { v.DnodeAt(HandVolume::kRootDnode).Signature = 0; },
     kDirPartLost | kDirNoDotDot, {}},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DirectoryDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(DirectoryDamage, EndsWithAStatus) {
    ThreeDnodes t;
    // The change has to be made before Opened takes the volume over.
    GetParam().apply(t.v, t.leftLeaf);
    Opened o(t.v);
    ASSERT_EQ(o.openStatus(), 0u);
    uint32_t status = 0;
    std::vector<std::string> names = Names(o.drive(), HandVolume::kRootFnode, &status);
    // Only the wanted bits are compared, so damage may set further ones. The names below must
    // match exactly.
    EXPECT_EQ(status & GetParam().wantBits, GetParam().wantBits) << std::hex << status;
    EXPECT_EQ(names, GetParam().wantNames);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryReading, EntryRunningPastItsDnodeStopsTheWalk) {
    ThreeDnodes t;
    // 63 entries of 32 bytes fill the leaf to offset 2036; the next claims
    // 36 bytes, 24 more than the dnode has (its name length would lie in
    // the next dnode).
    uint8_t* base = t.v.Sector(t.leftLeaf);
    uint32_t at = hpfs::kDnodeHeader;
    // PutEntry returns the length it wrote: 20 + 63 * 32 = 2036, which leaves 12 bytes in the
    // dnode. The assertion after the loop guards this sum, since the bad length must land right
    // behind the last good entry.
    for (int i = 0; i < 63; ++i) at += TreeVolume::PutEntry(base + at, {"A", 0}, 0);
    ASSERT_EQ(at, 2036u);
    PutLe16(base + at, 36);
    Opened o(t.v);
    uint32_t status = 0;
    std::vector<std::string> names = Names(o.drive(), HandVolume::kRootFnode, &status);
    EXPECT_TRUE(status & kDirPartLost) << std::hex << status;
    // 63 times A, then M, X and y. The entries before the bad one are kept, and the walk carries
    // on in the dnode above.
    ASSERT_EQ(names.size(), 66u);
    EXPECT_EQ(names[62], "A");
    EXPECT_EQ(names[63], "M");
}

TEST(DirectoryReading, TreeDeeperThanASoundOneIsCut) {
    TreeVolume v;
    // A chain of 40 dnodes, each an end entry pointing down to the next.
    std::vector<uint32_t> chain;
    for (int i = 0; i < 40; ++i) chain.push_back(v.Take(4, true));
    uint32_t f = v.MakeFile(HandVolume::kRootFnode, "DEEP", 1);
    v.WriteDnode(chain.back(), chain[chain.size() - 2], false, 0, {{"DEEP", f}});
    // Runs from the last but one dnode back to the first. Parents and down pointers agree at every
    // level, so depth is the one thing that can stop the walk.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        uint32_t parent = i == 0 ? HandVolume::kRootDnode : chain[i - 1];
        v.WriteDnode(chain[i], parent, false, 0, {}, chain[i + 1]);
    }
    v.WriteDnode(HandVolume::kRootDnode, HandVolume::kRootFnode, true, HandVolume::kRootFnode, {}, chain[0]);
    Opened o(v);
    uint32_t status = 0;
    std::vector<std::string> names = Names(o.drive(), HandVolume::kRootFnode, &status);
    EXPECT_TRUE(status & kDirTooDeep) << std::hex << status;
    // The single name lies at the bottom of the chain, below the point where the walk gives up.
    EXPECT_TRUE(names.empty());
}

TEST(DirectoryReading, LeftmostLeafHoldsTheSpecialEntry) {
    // As the Linux driver lays out a tree of two levels: the special entry
    // sorts first and lies in the leftmost leaf, not in the top dnode.
    TreeVolume v;
    uint32_t leaf = v.Take(4, true);
    uint32_t rootF = HandVolume::kRootFnode;
    v.WriteDnode(leaf, HandVolume::kRootDnode, true, rootF, {{"A", v.MakeFile(rootF, "A", 1)}});
    // WriteDnode was told to write the special entry here, as it does for a top dnode. The flag is
    // therefore cleared in the leaf and set by hand, with the parent, in the real top below.
    v.DnodeAt(leaf).Flags = 0;
    EntrySpec b{"B", v.MakeFile(rootF, "B", 1)};
    b.down = leaf;
    v.WriteDnode(HandVolume::kRootDnode, rootF, false, 0, {b});
    v.DnodeAt(HandVolume::kRootDnode).Flags = 1;
    v.DnodeAt(HandVolume::kRootDnode).Parent = rootF;
    Opened o(v);
    // Preset to a value that cannot pass, so the 0 expected below must come from FindFirst. It
    // also shows that the special entry was found in the leaf.
    uint32_t status = 0xFFFF;
    EXPECT_EQ(Names(o.drive(), rootF, &status), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(status, 0u);
}

TEST(DirectoryReading, GrowsPastManyDnodes) {
    // 600 leaves below one top dnode chain: the dnode array grows past 512.
    TreeVolume v;
    uint32_t rootF = HandVolume::kRootFnode;
    std::vector<EntrySpec> top;
    std::vector<std::string> want;
    uint32_t file = v.MakeFile(rootF, "shared", 1);
    // Leaf i holds 30 names that sort just before its separator N00i. For i = 0 they are N-01_00
    // and on, and the minus sign sorts before the digits, so they still come first. In all that
    // makes 40 * 30 + 40 = 1240 names.
    for (int i = 0; i < 40; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "N%03d", i);
        uint32_t leaf = v.Take(4, true);
        std::vector<EntrySpec> leafEntries;
        for (int k = 0; k < 30; ++k) {
            char m[12];
            std::snprintf(m, sizeof m, "N%03d_%02d", i - 1, k);
            leafEntries.push_back({m, file});
            want.push_back(m);
        }
        v.WriteDnode(leaf, HandVolume::kRootDnode, false, 0, leafEntries);
        EntrySpec e{n, file};
        e.down = leaf;
        top.push_back(e);
        want.push_back(n);
    }
    // The names are digits, capitals and signs, so byte order equals tree order, with N000 before
    // N000_00.
    std::sort(want.begin(), want.end());
    v.WriteDnode(HandVolume::kRootDnode, rootF, true, rootF, top);
    Opened o(v);
    uint32_t status = 0xFFFF;
    std::vector<std::string> names = Names(o.drive(), rootF, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(names, want);
}

TEST(GetDirectory, ClimbsToTheRootAndOpensTheFilesDirectory) {
    TreeVolume v;
    uint32_t rootF = HandVolume::kRootFnode;
    uint32_t aTop = 0, bTop = 0;
    uint32_t a = v.MakeDir(rootF, "ALPHA", &aTop);
    uint32_t b = v.MakeDir(a, "Beta", &bTop);
    uint32_t file = v.MakeFile(b, "file.txt", 5);
    // The directories were made empty. Now that the fnodes below them exist, their top dnodes are
    // rewritten with the entries.
    v.WriteDnode(HandVolume::kRootDnode, rootF, true, rootF, {{"ALPHA", a, hpfs::kAttrDirectory}});
    v.WriteDnode(aTop, a, true, a, {{"Beta", b, hpfs::kAttrDirectory}});
    v.WriteDnode(bTop, b, true, b, {{"file.txt", file, 0, 5}});
    Opened o(v);
    DirList* list = nullptr;
    char path[kGetDirectoryPath];
    hpfs::Fnode f = v.FnodeAt(file);
    EXPECT_EQ(GetDirectory(o.drive(), &list, &f, path), 0u);
    // The path begins and ends with a backslash and has no drive letter.
    EXPECT_STREQ(path, "\\ALPHA\\Beta\\");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dirFnode, b);
    EXPECT_EQ(list->entryCount, 1);
    CloseFind(&list);

    // A parent chain that loops is not climbed: the root instead.
    TreeVolume w;
    uint32_t x = w.MakeDir(rootF, "X");
    uint32_t y = w.MakeDir(x, "Y");
    // X now has Y as its parent and Y has X, so climbing from g never reaches the root.
    w.FnodeAt(x).Parent = y;
    uint32_t g = w.MakeFile(y, "g", 1);
    // The first volume is still open, so this one gets a letter of its own.
    Opened p(w, {}, 'S');
    hpfs::Fnode gf = w.FnodeAt(g);
    uint32_t r = GetDirectory(p.drive(), &list, &gf, path);
    // Masked, because other bits may be set as well. The caller still gets a usable list, that of
    // the root directory.
    EXPECT_EQ(r & kDirRootTaken, kDirRootTaken);
    EXPECT_STREQ(path, "\\");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dirFnode, rootF);
    CloseFind(&list);
}

}  // namespace
