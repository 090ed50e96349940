// The scan for deleted fnodes on a hand-built volume: both forms of a
// deleted fnode found, live and listed ones left out, the old directory
// climbed through live and deleted directories (loops and breaks end the
// climb), the verdicts; and the scan on damaged copies, fuzzed with a fixed
// seed, never crashing, hanging or reporting a sector off the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drive/medium.h"
#include "hpfs/deleted_scan.h"
#include "hpfs/tavrel.h"
#include "reading/tree_volume.h"

using namespace readtest;
using tavrel::DeletedForm;
using tavrel::Verdict;

namespace {

// The hand volume's bitmaps give every sector as free; the structures a
// test lays out as live are claimed here.
void Claim(TreeVolume& v, uint32_t first, uint32_t count) {
    for (uint32_t s = first; s < first + count; ++s) {
        uint32_t band = s / hpfs::kBandSectors, bit = s % hpfs::kBandSectors;
        uint8_t* map = v.Sector(band ? TreeVolume::kBand1Bitmap : TreeVolume::kBand0Bitmap);
        map[bit / 8] &= uint8_t(~(1u << (bit % 8)));
    }
}

// A file as the Linux driver leaves it deleted: everything kept, only the
// bitmaps (never claimed here) and the directory changed.
uint32_t LiveFormFile(TreeVolume& v, uint32_t parent, const std::string& name, uint32_t size) {
    return v.MakeFile(parent, name, size);
}

// A file as the other form: signature changed, used counts cleared.
uint32_t ChangedFormFile(TreeVolume& v, uint32_t parent, const std::string& name, uint32_t size) {
    uint32_t f = v.MakeFile(parent, name, size);
    auto& n = v.FnodeAt(f);
    n.Signature = 0xF7E40AAF;
    n.Alloc.FreeEntries = 8;
    n.Alloc.UsedEntries = 0;
    return f;
}

struct Layout {
    uint32_t live = 0, keep = 0, gone = 0, old = 0, trash = 0, inner = 0, loopA = 0, loopB = 0, looped = 0,
             orphan = 0, listed = 0, reused = 0, damaged = 0, longName = 0, eaLost = 0;
};

Layout Build(TreeVolume& v) {
    Layout l;
    Claim(v, 0, TreeVolume::kFirstFree);  // the system area and the root
    uint32_t liveTop = 0;
    l.live = v.MakeDir(TreeVolume::kRootFnode, "Live", &liveTop);
    l.keep = v.MakeFile(l.live, "keep.txt", 700);
    l.listed = v.MakeFile(l.live, "listed.txt", 10);  // listed, but its sectors free: a damaged bitmap
    Claim(v, l.live, 1);
    Claim(v, liveTop, 4);
    Claim(v, l.keep, 4);
    v.WriteDnode(liveTop, l.live, true, l.live,
                 {{"keep.txt", l.keep, 0, 700}, {"listed.txt", l.listed, 0, 10}});
    v.WriteDnode(TreeVolume::kRootDnode, TreeVolume::kRootFnode, true, TreeVolume::kRootFnode,
                 {{"Live Directory", l.live, hpfs::kAttrDirectory}});

    l.gone = LiveFormFile(v, l.live, "gone.txt", 5000);
    l.old = ChangedFormFile(v, TreeVolume::kRootFnode, "old.dat", 1);
    l.trash = v.MakeDir(l.live, "Trash");
    l.inner = ChangedFormFile(v, l.trash, "inner.txt", 2000);
    l.loopA = v.MakeDir(0, "LoopA");
    l.loopB = v.MakeDir(l.loopA, "LoopB");
    v.FnodeAt(l.loopA).Parent = l.loopB;
    l.looped = LiveFormFile(v, l.loopA, "looped", 3);
    l.orphan = LiveFormFile(v, 15000, "orphan", 3);  // a parent that is no directory
    l.reused = LiveFormFile(v, l.live, "reused.bin", 1024);
    Claim(v, v.FnodeAt(l.reused).Runs.Leaves[0].PhysicalSector + 1, 1);  // taken by another file since
    l.damaged = ChangedFormFile(v, l.live, "damaged.bin", 1024);
    v.FnodeAt(l.damaged).Runs.Leaves[0].RunLength = 1;  // one sector short of its size
    l.longName = LiveFormFile(v, TreeVolume::kRootFnode, "a name longer than fifteen", 1);
    // Deleted the other way, with one extended attribute whose value lies
    // in a sector another file has taken since; the deletion lost EaInline.
    l.eaLost = ChangedFormFile(v, TreeVolume::kRootFnode, "ea.txt", 10);
    {
        auto& f = v.FnodeAt(l.eaLost);
        uint8_t* e = reinterpret_cast<uint8_t*>(&f) + hpfs::kFnodeEaOffset;
        const uint32_t taken = l.keep + 1;  // keep.txt's data
        e[0] = hpfs::kEaInSectors;
        e[1] = 4;
        PutLe16(e + 2, 8);
        std::memcpy(e + 4, "NOTE", 5);
        PutLe32(e + 9, 300);
        PutLe32(e + 13, taken);
        f.EaInline = 0;
    }
    return l;
}

// A volume held in memory and opened as drive R: partition 1 of its disk.
class MemoryOpened {
public:
    explicit MemoryOpened(const std::vector<uint8_t>& disk) {
        medium_ = std::make_shared<ruddock::MemoryMedium>(0, true);
        medium_->Bytes() = disk;
        ruddock::RegisterMemoryMedium("scan", medium_);
        platform::ClearDrives();
        platform::DriveBinding b;
        b.letter = 'R';
        b.path = "mem:scan";
        b.partition = 1;
        platform::BindDrive(b);
        drive_ = std::make_unique<DriveRecord>();
        drive_->letter = 'R';
        drive_->openMode = kOpenModeExclusive;
        open_ = OpenDrive(drive_.get());
        if (open_ == 0) CheckHPFS(drive_.get());
    }
    ~MemoryOpened() {
        CloseDrive(drive_.get());
        platform::ClearDrives();
        ruddock::RegisterMemoryMedium("scan", nullptr);
    }
    DriveRecord* drive() { return drive_.get(); }
    uint32_t open() const { return open_; }
    const std::vector<uint8_t>& bytes() const { return medium_->Bytes(); }

private:
    std::shared_ptr<ruddock::MemoryMedium> medium_;
    std::unique_ptr<DriveRecord> drive_;
    uint32_t open_ = 0xFFFFFFFF;
};

TEST(DeletedScan, FindsBothFormsAndClimbsToTheirOldDirectories) {
    TreeVolume v;
    const Layout l = Build(v);
    MemoryOpened o(v.Disk());
    ASSERT_EQ(o.open(), 0u);
    tavrel::ScanResult r;
    uint64_t lastDone = 0, calls = 0;
    ASSERT_EQ(tavrel::ScanDeleted(o.drive(), &r, [&](uint64_t done, uint64_t total) {
                  EXPECT_EQ(total, TreeVolume::kSize);
                  EXPECT_GT(done, lastDone);
                  lastDone = done;
                  ++calls;
              }),
              0u);
    EXPECT_EQ(lastDone, TreeVolume::kSize);
    EXPECT_GE(calls, 2u);  // more than one transfer
    EXPECT_EQ(r.sectorsScanned, TreeVolume::kSize);
    EXPECT_EQ(r.unreadableSectors, 0u);
    EXPECT_EQ(r.listedButFree, 1u);  // listed.txt

    std::map<uint32_t, const tavrel::DeletedFnode*> by;
    for (const auto& f : r.found) by[f.sector] = &f;
    struct Want {
        const char* name;
        uint32_t sector;
        bool directory;
        DeletedForm form;
        uint32_t size;
        const char* path;
        bool root;
        Verdict verdict;
    };
    const Want wants[] = {
        {"gone.txt", l.gone, false, DeletedForm::LiveSignature, 5000, "\\Live Directory\\", true, Verdict::Recoverable},
        {"old.dat", l.old, false, DeletedForm::SignatureChanged, 1, "\\", true, Verdict::Recoverable},
        {"Trash", l.trash, true, DeletedForm::LiveSignature, 0, "\\Live Directory\\", true, Verdict::Recoverable},
        {"inner.txt", l.inner, false, DeletedForm::SignatureChanged, 2000, "\\Live Directory\\Trash\\", true,
         Verdict::Recoverable},
        {"LoopA", l.loopA, true, DeletedForm::LiveSignature, 0, "?\\LoopB\\", false, Verdict::Recoverable},
        {"LoopB", l.loopB, true, DeletedForm::LiveSignature, 0, "?\\LoopA\\", false, Verdict::Recoverable},
        {"looped", l.looped, false, DeletedForm::LiveSignature, 3, "?\\LoopB\\LoopA\\", false, Verdict::Recoverable},
        {"orphan", l.orphan, false, DeletedForm::LiveSignature, 3, "?\\", false, Verdict::Recoverable},
        {"reused.bin", l.reused, false, DeletedForm::LiveSignature, 1024, "\\Live Directory\\", true,
         Verdict::SectorsReused},
        {"damaged.bin", l.damaged, false, DeletedForm::SignatureChanged, 1024, "\\Live Directory\\", true,
         Verdict::AllocationDamaged},
        {"ea.txt", l.eaLost, false, DeletedForm::SignatureChanged, 10, "\\", true, Verdict::EasLost},
        {"a name longer t", l.longName, false, DeletedForm::LiveSignature, 1, "\\", true, Verdict::Recoverable},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(by.count(w.sector));
        const auto& f = *by[w.sector];
        EXPECT_EQ(f.name, w.name);
        EXPECT_EQ(f.directory, w.directory);
        EXPECT_EQ(f.form, w.form);
        EXPECT_EQ(f.size, w.size);
        EXPECT_EQ(f.directoryPath, w.path);
        EXPECT_EQ(f.reachesRoot, w.root);
        EXPECT_EQ(tavrel::JudgeDeleted(o.drive(), r.bitmap, f), w.verdict);
    }
    EXPECT_EQ(by[l.longName]->nameLength, 26u);
    // Live ones, the listed one and the root are no finds.
    for (uint32_t s : {l.live, l.keep, l.listed, uint32_t(TreeVolume::kRootFnode)}) EXPECT_FALSE(by.count(s)) << s;
    EXPECT_EQ(r.found.size(), std::size(wants));
    for (const auto& f : r.found)
        EXPECT_TRUE(std::any_of(std::begin(wants), std::end(wants), [&](const Want& w) { return w.sector == f.sector; }))
            << "an unexpected find: " << f.name;
    EXPECT_EQ(tavrel::VerdictText(Verdict::EasLost), std::string("extended attributes lost"));
}

TEST(DeletedScan, RefusesWhatIsNoCheckedVolumeAndSkipsWhatCannotBeRead) {
    tavrel::ScanResult r;
    EXPECT_EQ(tavrel::ScanDeleted(nullptr, &r), 87u);
    DriveRecord blank{};
    EXPECT_EQ(tavrel::ScanDeleted(&blank, &r), 87u);

    TreeVolume v;
    const Layout l = Build(v);
    std::vector<platform::FaultRule> faults(1);
    faults[0].first = l.gone;  // the fnode itself, and a sector in the next transfer
    faults[0].last = l.gone;
    faults[0].read = true;
    faults[0].error = 23;
    Opened o(v, faults);
    ASSERT_EQ(o.openStatus(), 0u);
    ASSERT_EQ(tavrel::ScanDeleted(o.drive(), &r), 0u);
    EXPECT_EQ(r.unreadableSectors, 1u);
    EXPECT_EQ(r.sectorsScanned, TreeVolume::kSize);
    bool sawOld = false;
    for (const auto& f : r.found) {
        EXPECT_NE(f.sector, l.gone);
        sawOld |= f.sector == l.old;
    }
    EXPECT_TRUE(sawOld);  // the rest of the transfer was read
}

// Damage anywhere the scan looks: the fnodes and dnodes it reads, the
// bitmaps, the directory band's place, the superblock's size. Each copy
// is scanned and every find judged; nothing may crash (ASan and UBSan
// builds run this too), hang, or name a sector off the volume.
TEST(DeletedScan, DamagedVolumesFuzzedWithAFixedSeed) {
    TreeVolume base;
    Build(base);
    std::mt19937 rng(20240514);
    const uint32_t hot[] = {TreeVolume::kFirstFree, TreeVolume::kFirstFree + 400};  // the test's structures
    for (int round = 0; round < 150; ++round) {
        TreeVolume v = base;
        std::uniform_int_distribution<int> kind(0, 9);
        for (int m = 0; m < 12; ++m) {
            uint32_t s;
            switch (kind(rng)) {
                case 0: s = TreeVolume::kBand0Bitmap + rng() % 4; break;
                case 1: s = TreeVolume::kRootDnode + rng() % 4; break;
                case 2: s = 16; break;  // the superblock: band, size, root
                case 3: s = TreeVolume::kDirBitmap; break;
                default: s = hot[0] + rng() % (hot[1] - hot[0]); break;
            }
            uint8_t* p = v.Sector(s);
            if (s == 16) {
                const uint32_t fields[] = {12, 16, 52, 56};  // root, total, band start, band end
                PutLe32(p + fields[rng() % 4], rng() % 3 ? rng() % 40000 : rng());
            } else if (rng() % 3 == 0) {
                PutLe32(p + (rng() % 128) * 4, rng() % 2 ? rng() % 30000 : rng());
            } else {
                p[rng() % 512] = uint8_t(rng());
            }
        }
        // Now and then a free sector dressed up as an fnode of random fields.
        if (round % 5 == 0) {
            uint8_t* p = v.Sector(TreeVolume::kFirstFree + 500 + round);
            for (int i = 0; i < 512; ++i) p[i] = uint8_t(rng());
            PutLe32(p, hpfs::kFnodeSig);
            p[12] = uint8_t(1 + rng() % 20);
        }
        MemoryOpened o(v.Disk());
        if (o.open() != 0) continue;
        tavrel::ScanResult r;
        uint32_t rc = tavrel::ScanDeleted(o.drive(), &r);
        if (rc != 0) {
            EXPECT_EQ(rc, 87u) << "round " << round;
            continue;
        }
        EXPECT_LE(r.sectorsScanned, TreeVolume::kSize) << "round " << round;
        for (const auto& f : r.found) {
            EXPECT_LT(f.sector, TreeVolume::kSize) << "round " << round;
            EXPECT_LE(f.depth, 128u);
            EXPECT_LE(f.name.size(), 15u);
            tavrel::JudgeDeleted(o.drive(), r.bitmap, f);
        }
    }
}

}  // namespace
