// Unerase on volumes the Linux driver wrote: files it deleted (live
// signature kept) and files deleted here the way the system's own file
// system deletes (signature changed, counts cleared).
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "hpfs/tavrel.h"
#include "drive/transfers.h"
#include "platform/doscalls.h"
#include "tests/hpfs/undelete_volume.h"

namespace undeletetest {
namespace {

class LinuxDeleted : public LinuxVolume {
protected:
    void SetUp() override { Load("linux_deleted"); }
};

// Single files in a directory that still exists, a file of more than 8
// runs (its allocation in an allocation sector), an empty file, and one
// with the driver's inline extended attributes: each back at its old path
// with its size and md5sum, and the volume sound after each.
TEST_F(LinuxDeleted, FilesComeBackWhereTheyWere) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"/docs/report.txt", "\\docs\\", "report.txt"},
        {"/frag12.bin", "\\", "frag12.bin"},
        {"/empty.txt", "\\", "empty.txt"},
        {"/owned.txt", "\\", "owned.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UneraseOutcome r = Back(c.path);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.path, c.dir);
        EXPECT_EQ(r.name, c.name);
        ExpectRestored(c.path);
        Reopen();
    }
}

TEST_F(LinuxDeleted, ExtendedAttributesOfChownAreKept) {
    uint8_t fnode[512];
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(FnodeOf("/owned.txt")), fnode, 1), 0u);
    const auto& f = *reinterpret_cast<const hpfs::Fnode*>(fnode);
    ASSERT_GT(f.EaInline, 0u) << "the driver kept no attributes after chown";
    std::vector<uint8_t> buffer(RunListBytes(8));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    list->capacity = 8;
    uint16_t total = 0, length = 0;
    EXPECT_EQ(FindEAs(&d, fnode, &total, &length, list), 0u);
    EXPECT_EQ(length, f.EaInline);
    EXPECT_EQ(total, f.EaInline);
    EXPECT_EQ(list->eaRunCount, 0u);
    const uint16_t before = f.EaInline;
    EXPECT_EQ(Back("/owned.txt").result, 0u);
    Found found = Lookup(&d, "/owned.txt");
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(found.entry.EaSize, before);
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(found.fnode), fnode, 1), 0u);
    EXPECT_EQ(f.EaInline, before);
}

// rm -r: a file deep in a deleted tree brings its directories back, under
// their own names, and the rest of the tree follows into them.
TEST_F(LinuxDeleted, DeletedTreeIsRecreatedWithItsFiles) {
    UneraseOutcome r = Back("/tree/sub/t2.txt");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.path, "\\tree\\sub\\");
    ExpectRestored("/tree/sub/t2.txt");
    ExpectRestored("/tree");
    ExpectRestored("/tree/sub");
    for (const char* p : {"/tree/t1.txt", "/tree/sub/empty", "/a/b/c.txt"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Back(p).result, 0u);
        ExpectRestored(p);
    }
    // The directories are live again: asking for them once more is refused.
    EXPECT_EQ(Back("/tree").Code(), kUneraseReused);
    EXPECT_EQ(Back("/a/b").Code(), kUneraseReused);
    Reopen();
    bool ok = false;
    EXPECT_EQ(Names(&d, FnodeOf("/tree"), &ok), (std::vector<std::string>{"sub", "t1.txt"}));
    EXPECT_TRUE(ok);
}

// A directory brought back by itself comes back empty; its files follow.
// The 90 files of `big` need two levels of dnodes. Their names share the
// first 15 characters, all the fnode keeps of a name, so all but one come
// back as numbered variants.
TEST_F(LinuxDeleted, DirectoryFirstThenItsNinetyFiles) {
    UneraseOutcome r = Back("/big");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.name, "big");
    bool ok = false;
    EXPECT_TRUE(Names(&d, FnodeOf("/big"), &ok).empty());
    EXPECT_TRUE(ok);
    std::set<std::string> expected;
    for (const ManifestLine& m : manifest_.before) {
        if (m.path.rfind("/big/", 0) != 0) continue;
        EXPECT_EQ(Back(m.path).result & ~kUneraseRenamed, 0u) << m.path;
        expected.insert(m.path.substr(5));
    }
    Reopen();
    std::vector<std::string> names = Names(&d, FnodeOf("/big"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 90u);
    std::set<std::string> got;
    // Names longer than the fnode's 15 bytes come back shortened.
    for (const std::string& n : names) got.insert(n);
    EXPECT_EQ(got.size(), expected.size());
    hpfs::Fnode big;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(FnodeOf("/big")), &big, 1), 0u);
    hpfs::Dnode top;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(big.Runs.Leaves[0].PhysicalSector.get()), &top, 4), 0u);
    EXPECT_EQ(top.Signature, hpfs::kDnodeSig);
    EXPECT_EQ(top.Flags & 1u, 1u);
}

// The name is taken again: name!1; and with name!1 to name!99 taken too,
// code 8 and the volume unchanged.
TEST_F(LinuxDeleted, TakenNames) {
    UneraseOutcome r = Back("/names/dup.txt");
    EXPECT_EQ(r.result, kUneraseRenamed);
    EXPECT_EQ(r.name, "dup.txt!1");
    Found f = Lookup(&d, "/names/dup.txt!1");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.fnode, FnodeOf("/names/dup.txt"));
    Reopen();
    const std::vector<uint8_t> image = Image();
    r = Back("/names/many.txt");
    EXPECT_EQ(r.Code(), kUneraseNoEntry);
    EXPECT_TRUE(r.result & kUneraseRenamed);
    EXPECT_TRUE(Image() == image) << "a refused undelete changed the image";
}

// Bringing back everything that was deleted, in the manifest's order,
// leaves a sound volume with every file at its old path.
TEST_F(LinuxDeleted, EverythingDeletedComesBack) {
    for (const ManifestLine& m : manifest_.Deleted()) {
        UneraseOutcome r = UneraseAt(&d, m.fnode, &bitmap_);
        SCOPED_TRACE(m.path);
        if (m.path == "/names/many.txt") {
            EXPECT_EQ(r.Code(), kUneraseNoEntry);
        } else if (m.path == "/names/dup.txt") {
            EXPECT_EQ(r.result, kUneraseRenamed);
        } else if (m.dir && r.Code() == kUneraseReused) {
            // brought back already as the parent of an earlier file
        } else if (m.path.rfind("/big/", 0) == 0) {
            EXPECT_EQ(r.result & ~kUneraseRenamed, 0u);
        } else {
            EXPECT_EQ(r.result, 0u);
        }
    }
    Reopen();
    for (const ManifestLine& m : manifest_.Deleted()) {
        if (m.path.rfind("/names/", 0) == 0) continue;
        if (m.path.rfind("/big/", 0) == 0) continue;  // shortened names
        ExpectRestored(m.path);
    }
}

// A live file is refused: its fnode's sector is in use.
TEST_F(LinuxDeleted, LiveFileIsRefused) {
    const std::vector<uint8_t> image = Image();
    for (const char* p : {"/docs/keep.txt", "/live/emptydir", "/docs"}) {
        EXPECT_EQ(Back(p).Code(), kUneraseReused) << p;
    }
    EXPECT_TRUE(Image() == image);
}

// Files deleted the way the system's own file system deletes: signature
// changed, used counts of the fnode and its allocation sectors cleared,
// EaInline lost.
TEST_F(LinuxDeleted, SystemDeletedFilesComeBack) {
    for (const char* p : {"/live/plain.txt", "/live/frag.bin", "/live/owned.txt", "/live/sub/inner.txt"}) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(DeleteLikeTheSystem(&d, p));
        Reopen();
        EXPECT_FALSE(Lookup(&d, p).ok);
        uint8_t fnode[512];
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(FnodeOf(p)), fnode, 1), 0u);
        EXPECT_NE(GetLe32(fnode), hpfs::kFnodeSig);
        UneraseOutcome r = Back(p);
        EXPECT_EQ(r.result, 0u);
        ExpectRestored(p);
        Reopen();
    }
    // The attributes came back through UneraseEAs.
    Found f = Lookup(&d, "/live/owned.txt");
    ASSERT_TRUE(f.ok);
    EXPECT_GT(f.entry.EaSize, 0u);
}

TEST_F(LinuxDeleted, SystemDeletedDirectoryComesBack) {
    ASSERT_TRUE(DeleteLikeTheSystem(&d, "/live/sub/inner.txt"));
    ASSERT_TRUE(DeleteLikeTheSystem(&d, "/live/sub"));
    Reopen();
    EXPECT_FALSE(Lookup(&d, "/live/sub").ok);
    EXPECT_EQ(Back("/live/sub/inner.txt").result, 0u);
    ExpectRestored("/live/sub");
    ExpectRestored("/live/sub/inner.txt");
    Reopen();
}

class LinuxReused : public LinuxVolume {
protected:
    void SetUp() override { Load("linux_reused"); }
};

// The driver gave the deleted file's sectors to a newer file: code 7, and
// nothing on the image changed but the allocation sectors TestGood
// rewrote.
TEST_F(LinuxReused, ReusedSectorsGiveSevenAndChangeNothingElse) {
    const uint32_t victim = FnodeOf("/victim.bin");
    ASSERT_NE(victim, 0u);
    hpfs::Fnode f;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(victim), &f, 1), 0u);
    ASSERT_EQ(f.Signature, hpfs::kFnodeSig) << "the newer file took the victim's fnode";
    const std::vector<uint8_t> before = Image();
    UneraseOutcome r = UneraseAt(&d, victim, &bitmap_);
    EXPECT_EQ(r.Code(), kUneraseReused);
    CloseDrive(&d);
    const std::vector<uint8_t> after = Image();
    ASSERT_EQ(before.size(), after.size());
    std::set<uint32_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) changed.insert(uint32_t(i / 512));
    std::set<uint32_t> allocation;
    if (f.Alloc.Flags & hpfs::kAllocInternal)
        for (uint32_t i = 0; i < f.Alloc.UsedEntries; ++i) allocation.insert(f.Runs.Internals[i].ChildSector);
    for (uint32_t s : changed) EXPECT_TRUE(allocation.count(s)) << "sector " << s << " changed";
}

}  // namespace
}  // namespace undeletetest

namespace undeletetest {
namespace {

// The lock: held for the call, kept with keepLocked; while another record
// has the volume open, the lock is refused and nothing is written.
TEST_F(LinuxDeleted, LockIsHeldKeptOrRefused) {
    DriveRecord other{};
    auto openOther = [&] {
        CloseDrive(&other);
        return volume_fixture::OpenImage(kLetter, path_, &other);
    };
    d.keepLocked = 1;
    EXPECT_EQ(Back("/empty.txt").result, 0u);
    EXPECT_NE(openOther(), 0u) << "the drive was not kept locked";
    EXPECT_EQ(UnlockDrive(&d), 0u);
    d.keepLocked = 0;
    d.remount = 1;
    EXPECT_EQ(Back("/owned.txt").result, 0u);
    ASSERT_EQ(openOther(), 0u) << "the drive stayed locked";
    const std::vector<uint8_t> image = Image();
    EXPECT_EQ(Back("/docs/report.txt").Code(), ERROR_DRIVE_LOCKED);
    EXPECT_TRUE(Image() == image);
    CloseDrive(&other);
}

// A failed write of the fnode: code 9, nothing entered, and the sectors
// given back, so the file can be asked for again once the fault is gone.
TEST_F(LinuxDeleted, FailedFnodeWriteGivesTheSectorsBack) {
    const uint32_t sector = FnodeOf("/frag12.bin");
    platform::FaultRule fault;
    fault.first = fault.last = sector;
    fault.write = true;
    fault.error = ERROR_WRITE_FAULT;
    Reopen({fault});
    const std::vector<uint8_t> map = BitmapCopy(&d);
    const std::vector<uint8_t> copy = bitmap_;
    UneraseOutcome r = Back("/frag12.bin");
    EXPECT_EQ(r.Code(), kUneraseRewrite);
    EXPECT_FALSE(Lookup(&d, "/frag12.bin").ok);
    EXPECT_TRUE(BitmapCopy(&d) == map) << "the bitmaps on disk kept sectors marked";
    EXPECT_TRUE(bitmap_ == copy) << "the caller's copy kept sectors marked";
    Reopen();
    EXPECT_EQ(Back("/frag12.bin").result, 0u);
    ExpectRestored("/frag12.bin");
}

// A directory whose list would pass 65000 bytes with the entry: code 4,
// and nothing changes on the image.
TEST_F(LinuxDeleted, ListPastTheLimitGivesFour) {
    const uint32_t docs = FnodeOf("/docs");
    hpfs::Fnode f;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(docs), &f, 1), 0u);
    DirList* list = nullptr;
    uint8_t entry[kEntryBufferSize];
    FindFirst(&d, &list, docs, &f, entry);
    ASSERT_NE(list, nullptr);
    // Entries of 40 bytes while the list stays within 65000: report.txt's
    // 44 then pass it.
    for (int i = 1; list->end + 40 <= 65000; ++i) {
        uint8_t e[kEntryBufferSize] = {};
        auto& de = *reinterpret_cast<hpfs::DirEntry*>(e);
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        de.Length = uint16_t(hpfs::DirEntryLength(6, false));
        de.Fnode = FnodeOf("/docs/keep.txt");
        de.NameLength = 6;
        std::memcpy(de.Name, name, 6);
        ASSERT_EQ(AddFile(&d, &list, e), 0u);
    }
    EXPECT_GT(list->end + hpfs::DirEntryLength(10, false), 65000u);
    ASSERT_EQ(RewriteDirectory(&d, list), 0u);
    CloseFind(&list);
    Reopen();
    const std::vector<uint8_t> image = Image();
    UneraseOutcome r = Back("/docs/report.txt");
    EXPECT_EQ(r.Code(), kUneraseListFull);
    EXPECT_TRUE(Image() == image);
}

// The flush at the unlock fails: what was written is not known to be on
// the medium, so the result is 9, not 0.
TEST_F(LinuxDeleted, FailedFlushAtTheUnlockIsReported) {
    const uint32_t sector = FnodeOf("/empty.txt");
    platform::FaultRule fault;
    fault.first = fault.last = sector;
    fault.flush = true;
    fault.error = ERROR_WRITE_FAULT;
    Reopen({fault});
    EXPECT_EQ(Back("/empty.txt").Code(), kUneraseRewrite);
}

}  // namespace
}  // namespace undeletetest
