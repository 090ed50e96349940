// Undelete on damage: parent chains that loop, break or point anywhere,
// damaged allocation sectors and dnodes, and random fnodes. Every call
// returns (the walks are bounded), and what it writes leaves the volume
// sound; a fixed seed makes every run the same.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/transfers.h"
#include "hpfs/tavrel.h"
#include "tests/hpfs/undelete_volume.h"
#include "tests/support/drive_fixture.h"

namespace undeletetest {
namespace {

class Hostile : public LinuxVolume {
protected:
    void SetUp() override { Load("linux_deleted"); }
    std::vector<uint8_t> Sector(uint32_t s, uint32_t count = 1) {
        std::vector<uint8_t> b(size_t(count) * 512);
        EXPECT_EQ(ruddock::ReadSectors(&d, int32_t(s), b.data(), count), 0u);
        return b;
    }
    void Put(uint32_t s, const std::vector<uint8_t>& b) {
        ASSERT_EQ(ruddock::WriteSectors(&d, int32_t(s), b.data(), uint32_t(b.size() / 512)), 0u);
    }
    void SetParent(uint32_t fnode, uint32_t parent) {
        std::vector<uint8_t> f = Sector(fnode);
        PutLe32(f.data() + offsetof(hpfs::Fnode, Parent), parent);
        Put(fnode, f);
    }
};

// Parents that point anywhere, and chains that loop or break: the file
// goes into the root directory.
TEST_F(Hostile, ParentChainsThatDoNotReachTheRootEndInTheRoot) {
    const uint32_t tree = FnodeOf("/tree"), sub = FnodeOf("/tree/sub");
    const uint32_t t2 = FnodeOf("/tree/sub/t2.txt");
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::pair<uint32_t, uint32_t>> parents;  // fnode, new Parent
    } cases[] = {
        {"tree and sub point at each other", "/tree/sub/t2.txt", {{tree, sub}, {sub, tree}}},
        {"sub points at itself", "/tree/sub/t2.txt", {{sub, sub}}},
        {"the file's parent is the file", "/tree/t1.txt", {{FnodeOf("/tree/t1.txt"), FnodeOf("/tree/t1.txt")}}},
        {"sub's parent is past the volume", "/tree/sub/t2.txt", {{sub, d.superblock.TotalSectors + 5}}},
        {"sub's parent is sector 0", "/tree/sub/t2.txt", {{sub, 0}}},
        {"the parent is a data sector", "/empty.txt", {{FnodeOf("/empty.txt"), d.superblock.DirBandEnd + 2000}}},
        {"the parent is a live file", "/owned.txt", {{FnodeOf("/owned.txt"), FnodeOf("/docs/keep.txt")}}},
        {"the parent is the superblock", "/frag12.bin", {{FnodeOf("/frag12.bin"), 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("linux_deleted");
        for (auto [fnode, parent] : c.parents) SetParent(fnode, parent);
        Reopen();
        UneraseOutcome r = Back(c.file);
        EXPECT_EQ(r.result & ~kUneraseRenamed, 0u);
        EXPECT_EQ(r.path, "\\");
        Reopen();
        std::string name = c.file;
        Found f = Lookup(&d, "/" + r.name);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.fnode, FnodeOf(c.file));
        hpfs::Fnode fn;
        ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(f.fnode), &fn, 1), 0u);
        EXPECT_EQ(fn.Parent, d.rootFnode);
    }
    (void)t2;
}

// A directory whose list cannot be read whole is never rewritten (it
// would lose the entries not read): the file goes to the root, and the
// damaged directory stays as it was.
TEST_F(Hostile, DamagedDirectoryIsNotRewritten) {
    const uint32_t docs = FnodeOf("/docs");
    hpfs::Fnode f;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(docs), &f, 1), 0u);
    const uint32_t top = f.Runs.Leaves[0].PhysicalSector;
    std::vector<uint8_t> dnode = Sector(top, 4);
    // keep.txt's entry gains a down pointer to a sector that is no dnode.
    uint32_t at = hpfs::kDnodeHeader;
    at += GetLe16(dnode.data() + at);  // past the special entry
    auto* e = reinterpret_cast<hpfs::DirEntry*>(dnode.data() + at);
    ASSERT_EQ(std::string(e->Name, e->NameLength), "keep.txt");
    const uint32_t length = e->Length;
    std::memmove(dnode.data() + at + length + 4, dnode.data() + at + length, 2048 - at - length - 4);
    e->Length = uint16_t(length + 4);
    e->Flags = uint8_t(e->Flags | hpfs::kEntryDown);
    PutLe32(dnode.data() + at + length, d.superblock.DirBandEnd + 3000);
    PutLe32(dnode.data() + 4, GetLe32(dnode.data() + 4) + 4);
    Put(top, dnode);
    Reopen();
    UneraseOutcome r = Back("/docs/report.txt");
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.path, "\\");
    EXPECT_TRUE(Sector(top, 4) == dnode) << "the damaged directory was rewritten";
}

// Allocation sectors damaged: counts past their limits, a child naming
// itself or the fnode, runs past the volume. TestGood says unsound and
// Unerase refuses with 6; nothing but the allocation sector may change.
TEST_F(Hostile, DamagedAllocationSectors) {
    const uint32_t frag = FnodeOf("/frag12.bin");
    hpfs::Fnode f;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(frag), &f, 1), 0u);
    ASSERT_TRUE(f.Alloc.Flags & hpfs::kAllocInternal) << "frag12.bin has no allocation sector";
    const uint32_t alloc = f.Runs.Internals[0].ChildSector;
    const std::vector<uint8_t> sound = Sector(alloc);
    struct Case {
        const char* what;
        void (*damage)(hpfs::AllocSector&, uint32_t self, uint32_t owner, uint32_t total);
    } cases[] = {
        {"used count past 40", [](hpfs::AllocSector& a, uint32_t, uint32_t, uint32_t) { a.Alloc.UsedEntries = 200; }},
        {"free and used add up to 255",
         [](hpfs::AllocSector& a, uint32_t, uint32_t, uint32_t) { a.Alloc.FreeEntries = 255 - a.Alloc.UsedEntries; }},
        {"a run covering the allocation sector itself",
         [](hpfs::AllocSector& a, uint32_t self, uint32_t, uint32_t) { a.Runs.Leaves[1].PhysicalSector = self; }},
        {"a run covering the fnode",
         [](hpfs::AllocSector& a, uint32_t, uint32_t owner, uint32_t) { a.Runs.Leaves[2].PhysicalSector = owner; }},
        {"a run past the volume",
         [](hpfs::AllocSector& a, uint32_t, uint32_t, uint32_t total) { a.Runs.Leaves[3].PhysicalSector = total - 1; }},
        {"an internal node whose child is itself",
         [](hpfs::AllocSector& a, uint32_t self, uint32_t, uint32_t) {
             a.Alloc.Flags = hpfs::kAllocInternal;
             a.Alloc.FreeEntries = 59;
             a.Alloc.UsedEntries = 1;
             a.Alloc.FirstFree = 16;
             a.Runs.Internals[0].LogicalSector = 0xFFFFFFFF;
             a.Runs.Internals[0].ChildSector = self;
         }},
        {"Self names another sector", [](hpfs::AllocSector& a, uint32_t self, uint32_t, uint32_t) { a.Self = self + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("linux_deleted");
        std::vector<uint8_t> damaged = sound;
        c.damage(*reinterpret_cast<hpfs::AllocSector*>(damaged.data()), alloc, frag, d.superblock.TotalSectors);
        Put(alloc, damaged);
        Reopen();
        std::vector<uint8_t> before = Image();
        UneraseOutcome r = Back("/frag12.bin");
        EXPECT_EQ(r.Code(), kUneraseAllocation);
        CloseDrive(&d);
        std::vector<uint8_t> after = Image();
        for (size_t i = 0; i < before.size(); i += 512) {
            if (std::memcmp(before.data() + i, after.data() + i, 512) != 0) {
                EXPECT_EQ(i / 512, alloc) << "sector " << i / 512 << " changed";
            }
        }
        Reopen();
    }
}

// Random fnodes: real deleted fnodes with random bytes changed, given to
// TestGood, FindEAs, UneraseEAs and Unerase. Each call returns with one of
// its statuses, and after each the volume is still sound.
TEST_F(Hostile, RandomFnodes) {
    std::mt19937 random(14);
    std::vector<uint32_t> sources;
    for (const ManifestLine& m : manifest_.Deleted()) sources.push_back(m.fnode);
    std::vector<uint8_t> buffer(RunListBytes(64));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    const uint32_t total = d.superblock.TotalSectors;
    int undeleted = 0;
    for (int round = 0; round < 1500; ++round) {
        const uint32_t sector = sources[random() % sources.size()];
        std::vector<uint8_t> f = Sector(sector);
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Mostly the fields a walk follows: header, runs, EA fields.
            static const uint32_t hot[] = {28, 44, 48, 52, 55, 56, 60, 61, 62, 64, 68, 72, 76, 80, 84, 160, 184, 196, 197, 198, 200};
            uint32_t at = (random() % 3) ? hot[random() % (sizeof hot / sizeof hot[0])] + random() % 4 : random() % 512;
            uint32_t what = random() % 4;
            if (what == 0) f[at] = uint8_t(random());
            else if (what == 1 && at + 4 <= 512) PutLe32(f.data() + at, total - 1 + random() % 3);
            else if (what == 2 && at + 4 <= 512) PutLe32(f.data() + at, 0xFFFFFFFF);
            else f[at] = 0;
        }
        std::vector<uint8_t> copy = f;
        list->capacity = 1 + random() % 64;
        list->ownerFnode = sector;
        EXPECT_LE(TestGood(&d, copy.data(), list), 2u);
        uint16_t eaTotal = 0, eaLength = 0;
        FindEAs(&d, f.data(), &eaTotal, &eaLength, list);
        EXPECT_LE(list->eaRunCount, 22u);
        EXPECT_EQ(UneraseEAs(&d, f.data(), &eaTotal, &eaLength, list), 0u);
        EXPECT_LE(eaLength, 316u);
        if (round % 10 == 0) {
            list->capacity = 64;
            char path[260], name[260];
            uint32_t r = Unerase(&d, f.data(), list, sector, bitmap_.data(), path, name);
            const uint32_t code = r & kUneraseCodeMask;
            EXPECT_TRUE(code == 0 || code == 4 || code == 6 || code == 7 || code == 8 || code == 9) << code;
            if (code == 0) ++undeleted;
            ASSERT_EQ(CheckHPFS(&d), 0u) << "round " << round;
        }
    }
    Reopen();
    bool ok = false;
    Names(&d, d.rootFnode, &ok);
    EXPECT_TRUE(ok);
    RecordProperty("undeleted", undeleted);
}

}  // namespace
}  // namespace undeletetest

namespace undeletetest {
namespace {

// Random damage to the dnode of the directory a file goes back into:
// whatever its counts, pointers, Self and Parent say, Unerase returns, and
// when it enters the file the volume is sound and the directory it chose
// reads back whole with the file in it.
TEST_F(Hostile, RandomDamageToTheParentDnode) {
    std::mt19937 random(1414);
    const uint32_t docs = FnodeOf("/docs");
    hpfs::Fnode f;
    ASSERT_EQ(ruddock::ReadSectors(&d, int32_t(docs), &f, 1), 0u);
    const uint32_t top = f.Runs.Leaves[0].PhysicalSector;
    CloseDrive(&d);
    const std::vector<uint8_t> original = Image();
    const uint32_t total = uint32_t(original.size() / 512);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> image = original;
        uint8_t* dnode = image.data() + size_t(top) * 512;
        const int changes = 1 + int(random() % 6);
        for (int i = 0; i < changes; ++i) {
            static const uint32_t hot[] = {4, 8, 12, 16, 20, 22, 24, 50, 51, 56, 58, 60, 62, 86, 88, 90, 92};
            uint32_t at = (random() % 3) ? hot[random() % (sizeof hot / sizeof hot[0])] : random() % 2048;
            switch (random() % 4) {
                case 0: dnode[at] = uint8_t(random()); break;
                case 1: if (at + 4 <= 2048) PutLe32(dnode + at, top); break;
                case 2: if (at + 4 <= 2048) PutLe32(dnode + at, total - 2 + random() % 4); break;
                default: dnode[at] = 0xFF; break;
            }
        }
        {
            std::FILE* out = std::fopen(path_.c_str(), "r+b");
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), out), image.size());
            std::fclose(out);
        }
        ASSERT_EQ(volume_fixture::OpenImage(kLetter, path_, &d), 0u);
        CheckHPFS(&d);
        bitmap_ = BitmapCopy(&d);
        UneraseOutcome r = Back("/docs/report.txt");
        const uint32_t code = r.Code();
        EXPECT_TRUE(code == 0 || code == 9) << r.result;
        if (code == 0) {
            const uint32_t dir = r.path == "\\" ? d.rootFnode : docs;
            bool ok = false;
            std::vector<std::string> names = Names(&d, dir, &ok);
            EXPECT_TRUE(ok) << r.path;
            EXPECT_NE(std::find(names.begin(), names.end(), r.name), names.end()) << r.path << r.name;
        }
        CloseDrive(&d);
    }
}

// Entry lists of random shape: offsets and lengths anywhere, entries of
// every kind and size, outside values anywhere. The walks stay inside the
// fnode (ASan watches), lengths stay within the area, and no more than 22
// runs are recorded.
TEST_F(Hostile, RandomExtendedAttributeLists) {
    std::mt19937 random(2024);
    std::vector<uint8_t> buffer(RunListBytes(4));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    list->capacity = 4;
    const uint32_t total = d.superblock.TotalSectors;
    for (int round = 0; round < 4000; ++round) {
        // Exactly 512 bytes on the heap, so a read past the fnode is seen.
        std::vector<uint8_t> f(512, 0);
        auto& fn = *reinterpret_cast<hpfs::Fnode*>(f.data());
        fn.EaOffset = uint16_t((random() % 4) ? 196 : random() % 600);
        fn.EaInline = uint16_t((random() % 4) ? random() % 320 : random());
        for (uint32_t at = 196; at < 512;) {
            const uint32_t nameLength = 1 + random() % ((random() % 4) ? 12 : 255);
            const bool outside = random() % 2;
            const uint32_t valueLength = outside && (random() % 4) ? 8 : random() % ((random() % 4) ? 40 : 400);
            f[at] = outside ? uint8_t((random() % 4) ? 1 : random()) : 0;
            if (at + 1 < 512) f[at + 1] = uint8_t(nameLength);
            if (at + 3 < 512) PutLe16(f.data() + at + 2, uint16_t(valueLength));
            const uint32_t value = at + 4 + nameLength + 1;
            if (outside && value + 8 <= 512) {
                PutLe32(f.data() + value, (random() % 4) ? random() % 3000 : random());
                PutLe32(f.data() + value + 4, (random() % 4) ? random() % total : random());
            }
            at += nameLength + valueLength + 5;
        }
        uint16_t eaTotal = 0, length = 0;
        FindEAs(&d, f.data(), &eaTotal, &length, list);
        EXPECT_LE(list->eaRunCount, 22u);
        if (fn.EaOffset >= 196 && fn.EaOffset < 512) {
            EXPECT_LE(uint32_t(fn.EaOffset) + length, 512u);
        } else {
            EXPECT_EQ(length, 0u);
        }
        EXPECT_EQ(UneraseEAs(&d, f.data(), &eaTotal, &length, list), 0u);
        EXPECT_LE(length, 316u);
        EXPECT_GE(eaTotal, length);
        if (round % 20 == 0) {
            uint16_t recovered = 0;
            RecoverEAs(&d, f.data(), &recovered);
            EXPECT_LE(uint32_t(fn.EaInline), 512u);
        }
    }
}

// The volume as partition 1 of a disk, the sectors before it filled with
// a pattern: random fnodes (with parents, runs and attributes pointing
// anywhere) through Unerase never change a byte outside the partition nor
// the size of the image.
TEST_F(Hostile, NothingOutsideThePartitionChanges) {
    if (!testsupport::HaveSfdisk()) GTEST_SKIP() << "sfdisk not available";
    CloseDrive(&d);
    const std::vector<uint8_t> volume = Image();
    const std::string disk = testsupport::PerTestName("disk");
    volume_fixture::ImageShape shape;
    shape.path = disk;
    shape.volumeSectors = uint32_t(volume.size() / 512);
    shape.partitioned = true;
    ASSERT_EQ(volume_fixture::CreateImage(shape), "");
    std::vector<uint8_t> before = testsupport::ReadImageSectors(disk, 0, shape.partitionStart);
    for (size_t i = 512; i < before.size(); ++i) before[i] = uint8_t(0xA5 ^ i);
    ASSERT_TRUE(testsupport::WriteImageSectors(disk, 0, before.data(), shape.partitionStart));
    ASSERT_TRUE(testsupport::WriteImageSectors(disk, shape.partitionStart, volume.data(), shape.volumeSectors));
    ASSERT_EQ(volume_fixture::OpenImage(kLetter, disk, &d), 0u);
    CheckHPFS(&d);
    ASSERT_EQ(d.isHPFS, 1u);
    bitmap_ = BitmapCopy(&d);

    std::mt19937 random(77);
    std::vector<uint8_t> buffer(RunListBytes(64));
    auto* list = reinterpret_cast<RunList*>(buffer.data());
    const uint32_t total = d.superblock.TotalSectors;
    const std::vector<ManifestLine> deleted = manifest_.Deleted();
    int undeleted = 0;
    for (int round = 0; round < 200; ++round) {
        const uint32_t sector = deleted[random() % deleted.size()].fnode;
        std::vector<uint8_t> f = Sector(sector);
        // One round in three undeletes the fnode as it is, so real writes
        // happen beside the refused ones.
        for (int i = 0, n = round % 3 ? 1 + int(random() % 6) : 0; i < n; ++i) {
            static const uint32_t hot[] = {28, 56, 60, 61, 64, 68, 72, 76, 80, 84, 160, 184, 52, 200};
            const uint32_t at = hot[random() % (sizeof hot / sizeof hot[0])];
            PutLe32(f.data() + at, (random() % 2) ? total - 3 + random() % 6 : uint32_t(-int32_t(random() % 3000)));
        }
        list->capacity = 64;
        char path[260], name[260];
        if ((Unerase(&d, f.data(), list, sector, bitmap_.data(), path, name) & kUneraseCodeMask) == 0) ++undeleted;
    }
    EXPECT_GT(undeleted, 10);
    CloseDrive(&d);
    EXPECT_TRUE(testsupport::ReadImageSectors(disk, 0, shape.partitionStart) == before)
        << "a sector before the partition changed";
    std::ifstream in(disk, std::ios::binary | std::ios::ate);
    EXPECT_EQ(uint64_t(in.tellg()), uint64_t(shape.partitionStart + shape.volumeSectors) * 512);
    std::remove(disk.c_str());
}

}  // namespace
}  // namespace undeletetest
