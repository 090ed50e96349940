// The partition list of sfdisk-made disks: GPT disks, extended partitions
// of each container type with long chains, damaged, overlapping and
// junk entries; the walk of the partition sectors against the system's
// reader, and what the binding and the partition repair make of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drive/drive_facts.h"
#include "drive/partitions.h"
#include "drive/ruddock.h"
#include "drive_fixture.h"
#include "hpfs/repair.h"

using namespace testsupport;
using ruddock::PartitionInfo;
using ruddock::PartitionTable;
using ruddock::TableScheme;

namespace {

constexpr uint64_t kDisk = 262144;  // 128 MiB

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The list ListPartitions makes of an image, through its file descriptor
// (the system's reader) or without one (the walk alone).
PartitionTable List(const std::string& path, bool system = true) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    off_t bytes = ::lseek(fd, 0, SEEK_END);
    uint8_t sector0[512] = {};
    PartitionTable t;
    if (::pread(fd, sector0, 512, 0) == 512) {
        auto read = [fd](uint64_t n, uint8_t* buf) { return ::pread(fd, buf, 512, off_t(n * 512)) == 512; };
        t = ruddock::ListPartitions(sector0, uint64_t(bytes) / 512, uint64_t(bytes), system ? fd : -1, read);
    }
    ::close(fd);
    return t;
}

const PartitionInfo* Find(const PartitionTable& t, int number) {
    for (const auto& p : t.partitions)
        if (p.number == number) return &p;
    return nullptr;
}

// One partition as a case expects it.
struct Want {
    int number;
    uint64_t start, sectors;
    uint8_t type;
    bool container;
    uint64_t tableSector;  // for an MBR entry
};

// A chain of six logical drives behind a primary, in a container of the
// given type; sfdisk leaves 2048 sectors between each EBR and its drive.
std::string Chain(const char* containerType) {
    std::string s = "label: dos\nstart=2048, size=20480, type=7\nstart=22528, type=" + std::string(containerType) + "\n";
    const char* types[] = {"7", "6", "83", "7", "b", "7"};
    for (const char* t : types) s += "size=12000, type=" + std::string(t) + "\n";
    return s;
}

std::vector<Want> ChainWant(uint8_t containerType) {
    std::vector<Want> w = {{1, 2048, 20480, 7, false, 0}, {2, 22528, kDisk - 22528, containerType, true, 0}};
    const uint8_t types[] = {7, 6, 0x83, 7, 0x0B, 7};
    uint64_t ebr = 22528;
    for (int i = 0; i < 6; ++i) {
        w.push_back({5 + i, ebr + 2048, 12000, types[i], false, ebr});
        ebr += 2048 + 12288;  // the next EBR at the next MiB boundary after the drive
    }
    return w;
}

class PartitionTableTest : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        if (!HaveSfdisk()) GTEST_SKIP() << "sfdisk not installed";
    }
    void Make(const std::string& script, uint64_t sectors = kDisk) {
        ASSERT_TRUE(MakeImage("disk.img", sectors));
        ASSERT_TRUE(Sfdisk("disk.img", script));
    }
    void Expect(const PartitionTable& t, const std::vector<Want>& want, const std::string& what) {
        ASSERT_EQ(t.partitions.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            const PartitionInfo& p = t.partitions[i];
            const Want& w = want[i];
            EXPECT_EQ(p.number, w.number) << what << " #" << i;
            EXPECT_EQ(p.start, w.start) << what << " " << w.number;
            EXPECT_EQ(p.sectors, w.sectors) << what << " " << w.number;
            EXPECT_EQ(p.type, w.type) << what << " " << w.number;
            EXPECT_EQ(p.container, w.container) << what << " " << w.number;
            EXPECT_FALSE(p.unlisted) << what << " " << w.number;
            EXPECT_TRUE(p.hasEntry) << what << " " << w.number;
            EXPECT_EQ(p.tableSector, w.tableSector) << what << " " << w.number;
            EXPECT_EQ(p.start - p.tableSector, uint64_t(p.relativeStart)) << what << " " << w.number;
            EXPECT_TRUE(p.faults.empty()) << what << " " << w.number << ": " << p.faults.front();
        }
    }
};

// Each container type, with six logical drives: the system's reader and
// the walk of the partition sectors agree on every number, start and
// entry, and the walk on its own gives the same list.
TEST_F(PartitionTableTest, ChainsOfSixLogicalDrivesInEachContainerType) {
    const struct {
        const char* name;
        uint8_t type;
    } cases[] = {{"05", 0x05}, {"0f", 0x0F}, {"85", 0x85}};
    for (const auto& c : cases) {
        Make(Chain(c.name));
        PartitionTable system = List("disk.img");
        EXPECT_EQ(system.scheme, TableScheme::Mbr) << c.name;
        EXPECT_TRUE(system.problems.empty()) << c.name << ": " << system.problems.front();
        Expect(system, ChainWant(c.type), std::string("type ") + c.name);
        Expect(List("disk.img", false), ChainWant(c.type), std::string("walk alone, type ") + c.name);
        EXPECT_EQ(system.tableSectors.size(), 7u) << c.name;  // the MBR and six EBRs
    }
}

// The binding on the same chain: every logical drive at its place, its
// extended boot record as partTableSector; the container never opens.
TEST_F(PartitionTableTest, BindingOpensEveryLogicalDriveAndRefusesTheContainer) {
    Make(Chain("f"));
    for (const Want& w : ChainWant(0x0F)) {
        uint32_t rc = BindAndOpen(&d, 'C', "disk.img", "part=" + std::to_string(w.number));
        if (w.container) {
            EXPECT_EQ(rc, 15u);
            EXPECT_NE(std::string(ruddock::LastOpenFailure()).find("is an extended partition (type 0F)"),
                      std::string::npos);
            // The repair programs' lenient way refuses it too.
            EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=2", kOpenModeExclusive, kDebugAltOpen), 15u);
            continue;
        }
        ASSERT_EQ(rc, 0u) << w.number << ": " << ruddock::LastOpenFailure();
        EXPECT_EQ(d.partTableSector, -int32_t(w.start - w.tableSector)) << w.number;
        EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), uint32_t(w.start - w.tableSector)) << w.number;
        EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), uint32_t(w.sectors)) << w.number;
        auto table = ReadImageSectors("disk.img", w.tableSector, 1);
        EXPECT_EQ(std::memcmp(&d.mbr, table.data(), 512), 0) << w.number;
        CloseDrive(&d);
    }
}

// Junk in entries 3 and 4 of an extended boot record is no logical drive,
// as the kernel reads it; a plausible entry there is one.
TEST_F(PartitionTableTest, ThirdAndFourthEntriesOfAnExtendedBootRecord) {
    Make(Chain("5"));
    auto ebr = ReadImageSectors("disk.img", 22528, 1);
    ebr[446 + 32 + 4] = 0x07;  // entry 3: far outside the container
    PutLe32(&ebr[446 + 32 + 8], 0x40000000);
    PutLe32(&ebr[446 + 32 + 12], 100);
    ASSERT_TRUE(WriteImageSectors("disk.img", 22528, ebr.data(), 1));
    Expect(List("disk.img"), ChainWant(0x05), "junk entry 3");
    Expect(List("disk.img", false), ChainWant(0x05), "junk entry 3, walk alone");
}

// A chain whose links were read relative to the current extended boot
// record (not to the container's start) would put every logical drive
// after the first elsewhere: the system's reader and the walk must agree
// on a chain where the two readings differ.
TEST_F(PartitionTableTest, LinksAreRelativeToTheContainer) {
    Make(Chain("5"));
    PartitionTable t = List("disk.img");
    const PartitionInfo* last = Find(t, 10);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->start, 22528u + 5 * 14336 + 2048);
    EXPECT_EQ(last->tableSector, 22528u + 5 * 14336);
    // Its EBR's link entry, as sfdisk wrote it, counts from the container.
    auto ebr = ReadImageSectors("disk.img", 22528u + 4 * 14336, 1);
    uint32_t link = ebr[446 + 16 + 8] | ebr[446 + 16 + 9] << 8 | ebr[446 + 16 + 10] << 16 | uint32_t(ebr[446 + 16 + 11]) << 24;
    EXPECT_EQ(link, 5u * 14336);
}

// A chain of more than 128 extended boot records ends at the 128th; the
// reason is reported.
TEST_F(PartitionTableTest, ChainOfMoreThan128RecordsEnds) {
    ASSERT_TRUE(MakeImage("long.img", 65536));
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x05;
    PutLe32(&mbr[446 + 8], 2048);
    PutLe32(&mbr[446 + 12], 60000);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_TRUE(WriteImageSectors("long.img", 0, mbr, 1));
    for (int i = 0; i < 140; ++i) {  // EBR i at 2048 + 256 i, its drive 16 sectors later
        uint8_t ebr[512] = {};
        ebr[446 + 4] = 0x07;
        PutLe32(&ebr[446 + 8], 16);
        PutLe32(&ebr[446 + 12], 200);
        ebr[446 + 16 + 4] = 0x05;
        PutLe32(&ebr[446 + 16 + 8], uint32_t(256 * (i + 1)));
        PutLe32(&ebr[446 + 16 + 12], 256);
        ebr[510] = 0x55;
        ebr[511] = 0xAA;
        ASSERT_TRUE(WriteImageSectors("long.img", 2048 + 256 * uint64_t(i), ebr, 1));
    }
    PartitionTable t = List("long.img");
    const PartitionInfo* last = nullptr;
    for (const auto& p : t.partitions)
        if (!p.unlisted && p.hasEntry) last = &p;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->number, 4 + 128);
    bool said = false;
    for (const auto& p : t.problems) said = said || p.find("longer than 128 records") != std::string::npos;
    EXPECT_TRUE(said);
    // Drives beyond the 128th are not opened, whatever the system's reader says.
    EXPECT_EQ(BindAndOpen(&d, 'C', "long.img", "part=132"), 0u) << ruddock::LastOpenFailure();
    EXPECT_NE(BindAndOpen(&d, 'C', "long.img", "part=133"), 0u);
}

// GPT: the system's numbering; no MBR-style entry, so partTableSector is
// 0, the hidden sectors are the start, and the partition repair writes
// neither the protective record nor the table.
TEST_F(PartitionTableTest, GptPartitions) {
    Make("label: gpt\nstart=2048, size=20480\nsize=20480, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\nsize=30000\n"
         "size=4096\n");
    PartitionTable t = List("disk.img");
    ASSERT_EQ(t.scheme, TableScheme::Gpt);
    ASSERT_EQ(t.partitions.size(), 4u);
    const uint64_t starts[] = {2048, 22528, 43008, 73728};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.partitions[i].number, i + 1);
        EXPECT_EQ(t.partitions[i].start, starts[i]);
        EXPECT_FALSE(t.partitions[i].hasEntry);
        EXPECT_FALSE(t.partitions[i].container);
        EXPECT_TRUE(t.partitions[i].faults.empty());
    }
    EXPECT_EQ(t.partitions[1].typeName, "0FC63DAF-8483-4772-8E79-3D69D8477DE4");

    auto before = ReadImageSectors("disk.img", 0, 34);
    ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=1"), 0u) << ruddock::LastOpenFailure();
    EXPECT_EQ(d.partitioned, 1u);
    EXPECT_EQ(d.partTableSector, 0);
    EXPECT_EQ(d.deviceBPB.Bpb.HiddenSectors.get(), 2048u);
    EXPECT_EQ(d.deviceBPB.Bpb.TotalSectors32.get(), 20480u);
    EXPECT_NE(CheckSectorRange(&d, -1), 0u);  // the GPT before the volume is out of reach
    ruddock::DriveFacts f;
    ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
    EXPECT_TRUE(f.gpt);
    EXPECT_TRUE(f.tableOnMedium);
    d.isHPFS = 1;
    EXPECT_EQ(FixPartTable(&d), 1);
    EXPECT_EQ(WritePartTable(&d), 1);
    EXPECT_EQ(CheckPartTable(&d), 0u);
    CloseDrive(&d);
    EXPECT_EQ(ReadImageSectors("disk.img", 0, 34), before);

    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img"), 15u);  // no default partition on a GPT disk
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 15u);
    EXPECT_TRUE(ruddock::HoldsPartitionTable("disk.img"));
}

// A GPT disk on a medium without a descriptor (memory): the protective
// record keeps it partitioned, but nothing is bound.
TEST_F(PartitionTableTest, GptOnAMemoryMediumIsNotGuessed) {
    Make("label: gpt\nstart=2048, size=20480\n");
    auto m = MakeMemoryImage("gpt", kDisk);
    auto bytes = ReadImageSectors("disk.img", 0, 34);
    std::memcpy(m->Bytes().data(), bytes.data(), bytes.size());
    EXPECT_EQ(BindAndOpen(&d, 'C', "mem:gpt", "part=1"), 15u);
    EXPECT_NE(std::string(ruddock::LastOpenFailure()).find("read only from image files"), std::string::npos);
    EXPECT_EQ(BindAndOpen(&d, 'C', "mem:gpt"), 15u);
}

// Damaged and overlapping entries. A damaged entry never makes the disk
// unpartitioned; overlaps and entries past the end are faults of the
// partitions concerned only.
TEST_F(PartitionTableTest, DamagedAndOverlappingEntries) {
    const std::string layout =
        "label: dos\nstart=2048, size=20480, type=7\nstart=40960, size=20480, type=7\n"
        "start=65536, type=5\nstart=67584, size=20480, type=7\nstart=90112, size=20480, type=7\n";
    const struct {
        const char* name;
        uint64_t sector;         // the partition sector to damage
        int offset;              // byte offset in it
        uint32_t value;
        std::vector<int> faulty; // the partitions with a fault, the first one's named
        const char* fault;
        bool overlaps;           // the first faulty one shares sectors
        int opens;               // a partition that still opens normally
    } cases[] = {
        {"StartPastTheEnd", 0, 446 + 8, 300000, {1}, "starts at sector 300000, past the end", false, 2},
        {"SizePastTheEnd", 0, 446 + 16 + 12, 250000, {2, 3, 5, 6}, "runs past the end of the medium", true, 1},
        {"PrimariesOverlap", 0, 446 + 16 + 8, 12288, {1, 2}, "overlaps partition 2 (sectors 12288 to 22527)", true, 5},
        {"PrimaryReachesIntoTheContainer", 0, 446 + 16 + 12, 40000, {2, 3, 5},
         "covers the partition sector at sector 65536", true, 6},
        {"LogicalCoversTheNextEbr", 65536, 446 + 12, 30000, {5, 6}, "covers the partition sector at sector 88064", true, 1},
    };
    for (const auto& c : cases) {
        Make(layout);
        auto s = ReadImageSectors("disk.img", c.sector, 1);
        PutLe32(&s[size_t(c.offset)], c.value);
        ASSERT_TRUE(WriteImageSectors("disk.img", c.sector, s.data(), 1));
        PartitionTable t = List("disk.img");
        ASSERT_EQ(t.scheme, TableScheme::Mbr) << c.name;
        for (const auto& p : t.partitions) {
            bool faulty = std::find(c.faulty.begin(), c.faulty.end(), p.number) != c.faulty.end();
            EXPECT_EQ(!p.faults.empty(), faulty) << c.name << " " << p.number;
        }
        const PartitionInfo* first = Find(t, c.faulty.front());
        ASSERT_NE(first, nullptr) << c.name;
        ASSERT_FALSE(first->faults.empty()) << c.name;
        EXPECT_NE(first->faults.front().find(c.fault), std::string::npos) << c.name << ": " << first->faults.front();
        EXPECT_EQ(first->overlaps, c.overlaps) << c.name;
        EXPECT_FALSE(t.problems.empty()) << c.name;
        // The disk stays partitioned: a sound partition opens as before.
        ASSERT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=" + std::to_string(c.opens)), 0u)
            << c.name << ": " << ruddock::LastOpenFailure();
        EXPECT_EQ(d.partitioned, 1u) << c.name;
        ruddock::DriveFacts f;
        ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
        EXPECT_EQ(f.overlaps, std::find(c.faulty.begin(), c.faulty.end(), c.opens) != c.faulty.end()) << c.name;
        CloseDrive(&d);
        EXPECT_TRUE(ruddock::HoldsPartitionTable("disk.img")) << c.name;
    }
}

// A BSD disklabel inside an MBR partition: the system's reader lists its
// slices as further partitions. They are not bound, and they are no
// overlap of the partition that holds them.
TEST_F(PartitionTableTest, SlicesOfALabelInsideAPartition) {
    Make("label: dos\nstart=2048, size=40960, type=a5\nstart=43008, size=20480, type=7\n");
    uint8_t label[512] = {};
    auto put16 = [&label](int at, uint16_t v) { label[at] = uint8_t(v); label[at + 1] = uint8_t(v >> 8); };
    PutLe32(&label[0], 0x82564557);    // magic
    PutLe32(&label[132], 0x82564557);  // second magic
    put16(138, 2);                     // two slices
    PutLe32(&label[148], 10000);       // slice a: size, offset (from the disk's start), type 7
    PutLe32(&label[152], 2064);
    label[160] = 7;
    PutLe32(&label[164], 20000);       // slice b
    PutLe32(&label[168], 12064);
    label[176] = 7;
    uint16_t sum = 0;
    for (int i = 0; i < 148 + 32; i += 2) sum ^= uint16_t(label[i] | label[i + 1] << 8);
    put16(136, sum);
    ASSERT_TRUE(WriteImageSectors("disk.img", 2049, label, 1));
    PartitionTable t = List("disk.img");
    const PartitionInfo* slice = Find(t, 5);
    if (!slice) GTEST_SKIP() << "this libblkid reads no BSD labels";
    EXPECT_TRUE(slice->nested);
    for (int n : {1, 2}) {
        ASSERT_NE(Find(t, n), nullptr);
        EXPECT_TRUE(Find(t, n)->faults.empty()) << n << ": " << Find(t, n)->faults.front();
        EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=" + std::to_string(n)), 0u) << ruddock::LastOpenFailure();
    }
    EXPECT_EQ(BindAndOpen(&d, 'C', "disk.img", "part=5"), 15u);
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
}

// Random partition sectors, built from plausible pieces so that the walk
// gets deep: whatever the entries say, nothing crashes or hangs, and a
// partition that opens lies on the medium, its partition sector before it.
TEST_F(PartitionTableTest, RandomTablesNeverOpenOutsideTheMedium) {
    constexpr uint64_t kSmall = 8192;
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    auto value = [&]() -> uint32_t {
        switch (next() % 5) {
            case 0: return next() % kSmall;
            case 1: return next() % 64;
            case 2: return uint32_t(kSmall - next() % 16);
            case 3: return 0xFFFFFFFFu - next() % 4;
            default: return next();
        }
    };
    const uint8_t types[] = {0x00, 0x05, 0x0F, 0x85, 0x07, 0x06, 0xEE, 0x83};
    int opened = 0, logical = 0;
    for (int round = 0; round < 150; ++round) {
        ASSERT_TRUE(MakeImage("rand.img", kSmall));
        auto randomEntries = [&](uint8_t* t) {
            for (int e = 0; e < 4; ++e) {
                uint8_t* entry = &t[446 + 16 * e];
                entry[0] = next() % 8 ? 0x00 : 0x80;
                entry[4] = types[next() % sizeof types];
                PutLe32(&entry[8], value());
                PutLe32(&entry[12], next() % 3 ? value() : 0);
            }
            t[510] = 0x55;
            t[511] = next() % 16 ? 0xAA : 0x00;
        };
        uint8_t mbr[512] = {};
        randomEntries(mbr);
        if (round % 2) {
            // A container with a chain whose links and entries are mostly
            // sound, now and then wild.
            const uint32_t start = 64 + next() % 512;
            uint8_t* ext = &mbr[446 + 16 * (next() % 4)];
            ext[0] = 0;
            ext[4] = types[1 + next() % 3];
            PutLe32(&ext[8], start);
            PutLe32(&ext[12], next() % 4 ? uint32_t(kSmall - start - next() % 8) : value());
            uint64_t ebr = start;
            for (int k = 0; k < 5 && ebr < kSmall; ++k) {
                uint8_t t[512] = {};
                if (next() % 6 == 0) randomEntries(t);
                t[446 + 4] = next() % 5 ? 0x07 : types[next() % sizeof types];
                PutLe32(&t[446 + 8], next() % 5 ? 1 + next() % 64 : value());
                PutLe32(&t[446 + 12], next() % 5 ? 1 + next() % 1200 : value());
                uint32_t link = next() % 5 ? uint32_t(ebr - start + 1 + next() % 1400) : value();
                t[446 + 16 + 4] = 0x05;
                PutLe32(&t[446 + 16 + 8], link);
                PutLe32(&t[446 + 16 + 12], next() % 5 ? 1 + next() % 1500 : value());
                t[510] = 0x55;
                t[511] = next() % 20 ? 0xAA : 0x00;
                ASSERT_TRUE(WriteImageSectors("rand.img", ebr, t, 1));
                ebr = uint64_t(start) + link;
            }
        } else {
            for (int k = 0; k < 5; ++k) {  // sectors a chain may reach by chance
                uint8_t t[512] = {};
                randomEntries(t);
                ASSERT_TRUE(WriteImageSectors("rand.img", next() % kSmall, t, 1));
            }
        }
        ASSERT_TRUE(WriteImageSectors("rand.img", 0, mbr, 1));
        PartitionTable t = List("rand.img");
        for (const auto& p : t.partitions)
            if (p.hasEntry) {
                EXPECT_LT(p.tableSector, kSmall) << "round " << round;
            }
        for (int n = 1; n <= 12; ++n) {
            for (uint32_t flags : {0u, uint32_t(kDebugAltOpen)}) {
                if (BindAndOpen(&d, 'C', "rand.img", "part=" + std::to_string(n), kOpenModeExclusive, flags) != 0) continue;
                ruddock::DriveFacts f;
                ASSERT_TRUE(ruddock::GetDriveFacts(&d, &f));
                EXPECT_LE(f.volumeStart + f.volumeSectors, kSmall) << "round " << round << " part " << n;
                EXPECT_LT(f.volumeStart, kSmall);
                EXPECT_LE(int64_t(f.volumeStart) + d.partTableSector, int64_t(f.volumeStart));
                EXPECT_GE(int64_t(f.volumeStart) + d.partTableSector, 0) << "round " << round << " part " << n;
                ++opened;
                logical += n > 4;
                CloseDrive(&d);
            }
        }
    }
    std::printf("%d opens, %d of logical drives\n", opened, logical);
    // The cases reach the binding, logical drives too, not only the sector-0 rule.
    EXPECT_GT(opened, 50);
    EXPECT_GT(logical, 20);
}

}  // namespace
