// The FAT library on volumes made and filled by the system's own FAT tools
// (mkfs.fat, mtools, fsck.fat): the chains it follows are the ones mtools
// reports, its sector arithmetic finds the files' bytes where they are in
// the image, and freeing a file's chain leaves a volume fsck finds sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "fat/mallow.h"
#include "platform/drivetable.h"

namespace {

struct Output {
    // Exit code of the command, or -1 if it could not be started or did not exit normally.
    int rc;
    std::string text;
};

Output Shell(const std::string& command) {
    // The redirection is added to the end of the line, so in a pipe or an && list it applies to
    // the last command there.
    Output out{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    // The output has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits for it.
    int status = pclose(p);
    out.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool HaveTools() {
    // The && list stops at the first tool that is missing, so a result of 0 means that all five
    // were found.
    return Shell("command -v mkfs.fat && command -v mcopy && command -v mshowfat && command -v fsck.fat && "
               "command -v sfdisk")
               .rc == 0;
}

std::vector<uint8_t> Slurp(const std::string& path) {
    // Opening at the end makes tellg the file size. A file that cannot be opened gives an empty
    // vector, which the callers' comparisons or size checks then catch.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is closed when the function returns, so a command started afterwards finds the
    // whole file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Noise(size_t size, unsigned seed) {
    // The same seed gives the same bytes on each run, so a failure can be repeated. Different
    // seeds let a mix-up of files or clusters show in the contents.
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

// Files of one test, named after it: ctest may run tests side by side in
// the same directory.
std::string Scratch(const std::string& suffix) {
    // There is a current test only while one is running, so this must be called from a test body
    // or its fixture. The same suffix gives the same name throughout a test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would be taken as directories.
    for (char& c : name)
        if (c == '/') c = '_';
    return name + "." + suffix;
}

// The clusters mshowfat lists for a file ("<2-7> <12>"); empty for an empty file.
std::vector<uint16_t> ParseShowFat(const std::string& text) {
    std::vector<uint16_t> clusters;
    static const std::regex range("<([0-9]+)(-([0-9]+))?>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), range); it != std::sregex_iterator(); ++it) {
        unsigned first = std::stoul((*it)[1]);
        // The third group is missing for a single cluster: "<12>" gives 12 to 12, while "<2-7>"
        // gives the six clusters 2 to 7.
        unsigned last = (*it)[3].matched ? std::stoul((*it)[3]) : first;
        for (unsigned c = first; c <= last; ++c) clusters.push_back(uint16_t(c));
    }
    return clusters;
}

// A volume as the tests make it: how to format it, where it lies.
struct VolumeKind {
    // Also becomes the last part of the test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    int bits;
    bool partitioned;           // inside a whole-disk image, as partition 1
    const char* mkfsArgs;       // image file appended
    uint64_t imageBytes;        // for the partitioned kind
    // Zero for a volume that fills its image, so offsets can be computed the same way for all
    // kinds.
    uint32_t partitionStart;    // sector
};

// Found by GoogleTest when it prints the parameter; without it, messages would show the raw bytes
// of the structure.
void PrintTo(const VolumeKind& kind, std::ostream* os) { *os << kind.name; }

const VolumeKind kKinds[] = {
    {"Diskette12", 12, false, "-C", 0, 0},                      // 1440 KB appended
    {"Volume16", 16, false, "-F 16 -C", 0, 0},                  // 65536 KB appended
    {"Partition16", 16, true, "-F 16 --offset 2048", 48u << 20, 2048},
};

// SetUp leaves an empty formatted volume, not yet opened. Tests call Bind and then ReadFAT to work
// on it through the library, and Close before mtools changes the image, because fat_ is a copy in
// memory that would not follow such changes. Bind and ReadFAT must then be repeated.
class FatVolume : public ::testing::TestWithParam<VolumeKind> {
protected:
    void SetUp() override {
        // Skipping leaves SetUp but TearDown still runs, with drive_ and fat_ as they were
        // initialized.
        if (!HaveTools()) GTEST_SKIP() << "mkfs.fat, mtools, fsck.fat or sfdisk missing";
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        kind_ = GetParam();
        image_ = Scratch("img");
        // An image left by an earlier run must not be reused or get in the way of creating a new
        // one.
        std::remove(image_.c_str());
        if (kind_.partitioned) {
            ASSERT_EQ(Shell("truncate -s " + std::to_string(kind_.imageBytes) + " " + image_).rc, 0);
            // 48 MB are 98304 sectors, of which the partition gets 96256, all from sector 2048 to
            // the end of the image.
            uint64_t sectors = kind_.imageBytes / 512 - kind_.partitionStart;
            Output s = Shell("printf 'label: dos\\nstart=" + std::to_string(kind_.partitionStart) +
                           ", size=" + std::to_string(sectors) + ", type=6\\n' | sfdisk -q " + image_);
            ASSERT_EQ(s.rc, 0) << s.text;
            // mkfs.fat takes the size in blocks of 1024 bytes, hence half the number of sectors:
            // 48128.
            Output m = Shell(std::string("mkfs.fat ") + kind_.mkfsArgs + " " + image_ + " " +
                           std::to_string(sectors / 2));
            ASSERT_EQ(m.rc, 0) << m.text;
            // mtools takes the start of a volume inside an image as a byte offset after "@@", here
            // 2048 * 512 = 1048576.
            mtoolsImage_ = image_ + "@@" + std::to_string(uint64_t(kind_.partitionStart) * 512);
        } else {
            std::string size = kind_.bits == 12 ? " 1440" : " 65536";
            Output m = Shell(std::string("mkfs.fat ") + kind_.mkfsArgs + " " + image_ + size);
            ASSERT_EQ(m.rc, 0) << m.text;
            mtoolsImage_ = image_;
        }
    }

    void TearDown() override {
        // May come after Close, so releasing and closing must be possible a second time. The
        // binding is dropped as well, since it is held outside the fixture.
        ReleaseFAT(&fat_);
        CloseDrive(&drive_);
        platform::ClearDrives();
    }

    void Bind() {
        platform::DriveBinding b;
        b.letter = 'F';
        b.path = image_;
        // 0 stands for the whole image, 1 for the first partition in it.
        b.partition = kind_.partitioned ? 1 : 0;
        b.removable = !kind_.partitioned && kind_.bits == 12;
        platform::BindDrive(b);
        // Has to come before the letter and the mode are set, because clearing the record
        // afterwards would lose them.
        ClearDriveRecord(&drive_);
        drive_.letter = 'F';
        drive_.openMode = kOpenModeExclusive;
        ASSERT_EQ(OpenDrive(&drive_), 0u);
    }

    void Close() {
        // The geometry in fat_ is not to be used after this; tests that still need the cluster
        // size store it beforehand.
        ReleaseFAT(&fat_);
        CloseDrive(&drive_);
    }

    void Copy(const std::string& name, const std::vector<uint8_t>& bytes) {
        Spit(Scratch("host"), bytes);
        // The -o option makes mcopy replace a file of the same name without asking, as there is
        // nobody to answer.
        Output o = Shell("mcopy -o -i " + mtoolsImage_ + " " + Scratch("host") + " ::" + name);
        ASSERT_EQ(o.rc, 0) << o.text;
        // Reached only if mcopy succeeded, so files_ lists what the volume really holds.
        files_[name] = bytes;
    }

    void Delete(const std::string& name) {
        Output o = Shell("mdel -i " + mtoolsImage_ + " ::" + name);
        ASSERT_EQ(o.rc, 0) << o.text;
        files_.erase(name);
    }

    std::vector<uint16_t> ShowFat(const std::string& name) {
        Output o = Shell("mshowfat -i " + mtoolsImage_ + " ::" + name);
        EXPECT_EQ(o.rc, 0) << o.text;
        return ParseShowFat(o.text);
    }

    // Valid only between ReadFAT and Close.
    uint32_t ClusterBytes() const { return fat_.clusterSectors * 512u; }

    // Files of several sizes around the cluster size, and one written into
    // the hole a deleted file left, so that its chain is in two pieces.
    void Fill(uint32_t clusterBytes) {
        unsigned seed = 1;
        Copy("EMPTY.DAT", {});
        Copy("ONE.DAT", Noise(1, seed++));
        Copy("SECTOR.DAT", Noise(512, seed++));
        Copy("CLUSTER.DAT", Noise(clusterBytes, seed++));
        Copy("OVER.DAT", Noise(clusterBytes + 1, seed++));
        Copy("GAP1.DAT", Noise(3 * clusterBytes, seed++));
        // Takes five clusters, the last not quite full, with GAP1.DAT written before it and
        // GAP2.DAT after it to keep the hole from merging with other free space.
        Copy("HOLE.DAT", Noise(5 * clusterBytes - 100, seed++));
        Copy("GAP2.DAT", Noise(2 * clusterBytes, seed++));
        Delete("HOLE.DAT");
        // Needs 12 clusters, the last for 7 bytes. The hole has five, so the file cannot fit there
        // and at least seven must lie elsewhere.
        Copy("FRAG.DAT", Noise(11 * clusterBytes + 7, seed++));
        Copy("BIG.DAT", Noise(150000, seed++));
    }

    // The root directory entry of a file (8.3 name, no long-name entry).
    bool FindEntry(const std::string& name, Dir2* out, int32_t* sector = nullptr, uint32_t* index = nullptr) {
        char wanted[11];
        PSZtoFATName(name.c_str(), wanted);
        std::vector<uint8_t> root(fat_.rootSectors * 512u);
        int32_t s = int32_t(fat_.rootStart);
        if (SectorIO(&drive_, &s, root.data(), fat_.rootSectors, kSectorRead) != 0) return false;
        // The root directory is read as a whole and searched in steps of 32 bytes, the size of an
        // entry.
        for (uint32_t i = 0; i < root.size() / 32; ++i) {
            hpfs::FatDirEntry e;
            std::memcpy(&e, &root[i * 32], 32);
            // Each entry passed on the way is converted into out, so its contents mean something
            // only when the result is true. The end mark stops the search, as nothing after it is
            // in use.
            if (DirToDir2(&e, out) == kDirEndOfDirectory) return false;
            // The raw 11 bytes are compared, so a deleted entry does not match: its first byte was
            // replaced. Attribute 0x0F marks a piece of a long name.
            if (std::memcmp(e.Name, wanted, 11) != 0 || e.Attributes == 0x0F) continue;
            // With 16 entries to a sector, entry 18 is number 2 in the second sector of the root
            // directory. The caller needs both numbers to change the entry on the volume.
            if (sector) *sector = int32_t(fat_.rootStart + i / hpfs::kFatDirEntriesPerSector);
            if (index) *index = i % hpfs::kFatDirEntriesPerSector;
            return true;
        }
        return false;
    }

    std::vector<uint16_t> Follow(uint16_t first) {
        std::vector<uint16_t> chain;
        const int32_t end = fat_.fatBits == 12 ? kFatEnd12 : kFatEnd16;
        // The limit on the length ends the walk in a chain that loops, and a start below 2, as an
        // empty file has, gives an empty chain.
        for (uint32_t c = first; c >= 2 && chain.size() < fat_.fatEntries;) {
            chain.push_back(uint16_t(c));
            int32_t next = GetFATEntry(&fat_, uint16_t(c));
            EXPECT_NE(next, kFatError);
            // The failed read was already reported above; leaving here keeps the error value from
            // being used as a cluster number.
            if (next == end || next == kFatError) break;
            c = uint32_t(next);
        }
        return chain;
    }

    // "... N files, U/T clusters" of fsck.fat's summary, on the volume alone.
    Output Fsck() {
        std::string target = image_;
        if (kind_.partitioned) {
            std::vector<uint8_t> disk = Slurp(image_);
            target = Scratch("volume");
            // fsck.fat expects the boot record at the start of its file, so the partition is
            // copied out, from byte 1048576 to the end. The check is thus made on a snapshot.
            Spit(target, std::vector<uint8_t>(disk.begin() + std::ptrdiff_t(kind_.partitionStart) * 512, disk.end()));
        }
        // With -n it reports problems but repairs nothing, so the volume stays as the library left
        // it.
        return Shell("fsck.fat -n " + target);
    }

    VolumeKind kind_{};
    std::string image_, mtoolsImage_;
    // The contents expected on the volume, by file name. Copy and Delete keep it up to date; a
    // test that deletes by other means must do so itself.
    std::map<std::string, std::vector<uint8_t>> files_;
    DriveRecord drive_{};
    FatTable fat_{};
};

TEST_P(FatVolume, CheckAndGeometryMatchTheBootRecord) {
    Bind();
    // The other tests go from Bind straight to ReadFAT, so ReadFAT must not depend on this call.
    uint32_t check = CheckFAT(&drive_);
    EXPECT_EQ(check, kind_.bits == 12 ? kFatCheck12Bit : kFatCheck16Bit);
    EXPECT_EQ(drive_.isFAT, 1u);
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    EXPECT_EQ(fat_.fatBits, kind_.bits);
    const hpfs::BootRecord& obr = drive_.obr;
    EXPECT_EQ(fat_.fatSectors, obr.Bpb.SectorsPerFAT);
    EXPECT_EQ(fat_.tableBytes, 512u * obr.Bpb.SectorsPerFAT);
    EXPECT_EQ(fat_.clusterSectors, obr.Bpb.SectorsPerCluster);
    // The factor 2 is the number of FATs on these volumes. Root entries take 32 bytes, 16 to a
    // sector, so 224 entries make the 14 sectors expected for the diskette.
    EXPECT_EQ(fat_.rootStart, obr.Bpb.ReservedSectors + 2u * obr.Bpb.SectorsPerFAT);
    EXPECT_EQ(fat_.rootSectors, obr.Bpb.RootEntries / 16u);
    EXPECT_EQ(fat_.dataStart, fat_.rootStart + fat_.rootSectors);
    if (kind_.bits == 12) {
        // The 1.44 MB diskette.
        EXPECT_EQ(fat_.rootStart, 19u);
        EXPECT_EQ(fat_.rootSectors, 14u);
        EXPECT_EQ(fat_.dataStart, 33u);
        EXPECT_EQ(fat_.volumeSectors, 2880u);
        EXPECT_EQ(fat_.fatEntries, 2849u);
        EXPECT_EQ(SectorFromClus(&fat_, 2), 33u);
        EXPECT_EQ(ClusterFromSec(&fat_, 33), 2);
        EXPECT_EQ(ClusterFromSec(&fat_, 32), kFatError);
        EXPECT_EQ(ClusterFromSec(&fat_, 2879), 2848);
        EXPECT_EQ(ClusterFromSec(&fat_, 2880), kFatError);
        EXPECT_EQ(GetFATEntry(&fat_, 2849), kFatError);
    }
    // fsck's count of clusters is ours.
    Output f = Fsck();
    // The match points into f.text, so f has to stay unchanged while m is used.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(f.text, m, std::regex("/([0-9]+) clusters"))) << f.text;
    // fatEntries counts the two reserved entries as well: 2849 entries on the diskette are 2847
    // clusters.
    EXPECT_EQ(std::stoul(m[1]), fat_.fatEntries - 2u);
    // The FAT as read is the image's first FAT, byte for byte.
    std::vector<uint8_t> disk = Slurp(image_);
    // ReservedSectors counts from the start of the volume, so the start of the partition is added
    // to get the place in the image.
    size_t at = (size_t(kind_.partitionStart) + obr.Bpb.ReservedSectors) * 512;
    ASSERT_GE(disk.size(), at + fat_.tableBytes);
    EXPECT_EQ(std::memcmp(disk.data() + at, fat_.table, fat_.tableBytes), 0);
    // A fresh volume: the first free cluster is 2, and all of them are free.
    EXPECT_EQ(FindFirstFreeClus(&fat_), 2);
    EXPECT_EQ(FindLastFreeClus(&fat_), fat_.fatEntries - 1);
    // A run over all clusters has to be found, and one cluster more has to fail.
    EXPECT_EQ(FindFreeSpace(&fat_, fat_.fatEntries - 2u), 2);
    EXPECT_EQ(FindFreeSpace(&fat_, fat_.fatEntries - 1u), kFatError);
}

TEST_P(FatVolume, ChainsAreTheOnesMtoolsReportsAndHoldTheFilesBytes) {
    Bind();
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    // The first opening serves only to learn the cluster size, which decides how large the files
    // must be. It is stored because Close releases the geometry.
    const uint32_t clusterBytes = ClusterBytes();
    Close();
    Fill(clusterBytes);
    Bind();
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);

    const std::vector<uint8_t> disk = Slurp(image_);
    const size_t volumeOffset = size_t(kind_.partitionStart) * 512;
    bool sawFragment = false;
    for (const auto& [name, bytes] : files_) {
        SCOPED_TRACE(name);
        Dir2 entry{};
        ASSERT_TRUE(FindEntry(name, &entry));
        EXPECT_STREQ(entry.name, name.c_str());
        EXPECT_EQ(entry.size, bytes.size());
        const std::vector<uint16_t> expected = ShowFat(name);
        if (bytes.empty()) {
            // A file without contents owns no cluster. Its entry says 0, for which there is no
            // sector either, so the checks of the chain are passed over.
            EXPECT_EQ(entry.cluster, 0);
            EXPECT_TRUE(expected.empty());
            EXPECT_EQ(SectorFromClus(&fat_, entry.cluster), 0u);
            continue;
        }
        const std::vector<uint16_t> chain = Follow(entry.cluster);
        EXPECT_EQ(chain, expected);
        // Rounds up to whole clusters: with clusters of 512 bytes, 513 bytes need two.
        EXPECT_EQ(chain.size(), (bytes.size() + clusterBytes - 1) / clusterBytes);
        // Remembers whether any file had a break in its chain. Without one, the test would not
        // have shown that links are followed rather than clusters counted up.
        for (size_t i = 1; i < chain.size(); ++i) sawFragment |= chain[i] != chain[i - 1] + 1;

        for (size_t i = 0; i < chain.size(); ++i) {
            const uint32_t first = SectorFromClus(&fat_, chain[i]);
            ASSERT_NE(first, 0u);
            for (uint32_t s = 0; s < fat_.clusterSectors; ++s)
                EXPECT_EQ(ClusterFromSec(&fat_, first + s), chain[i]) << "sector " << first + s;
            const size_t from = i * clusterBytes;
            // The last cluster is compared only as far as the file reaches, one byte for OVER.DAT,
            // since what follows there is not part of the file.
            const size_t length = std::min<size_t>(clusterBytes, bytes.size() - from);
            const size_t at = volumeOffset + size_t(first) * 512;
            // Must stop the test on failure, because the comparison below would read past the end
            // of the image.
            ASSERT_LE(at + length, disk.size());
            EXPECT_EQ(std::memcmp(disk.data() + at, bytes.data() + from, length), 0) << "cluster " << chain[i];
        }
    }
    EXPECT_TRUE(sawFragment) << "FRAG.DAT was meant to be written in two pieces";
    EXPECT_EQ(ShowFat("FRAG.DAT").size(), 12u);

    // The hole is used up and the free space now begins after the last file.
    const std::vector<uint16_t> big = ShowFat("BIG.DAT");
    EXPECT_EQ(FindFirstFreeClus(&fat_), big.back() + 1);
    EXPECT_EQ(FindFreeSpace(&fat_, 1), big.back() + 1);
}

TEST_P(FatVolume, FreeingAChainAndItsEntryLeavesASoundVolume) {
    Bind();
    ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
    const uint32_t clusterBytes = ClusterBytes();
    Close();
    Fill(clusterBytes);
    Output before = Fsck();
    ASSERT_EQ(before.rc, 0) << before.text;
    // Taken before anything is deleted and kept for both rounds, as the reference for the victims
    // and for the files that must survive.
    std::map<std::string, std::vector<uint16_t>> chains;
    for (const auto& f : files_) chains[f.first] = ShowFat(f.first);

    // One chain of 12 clusters in two pieces, then one of a single cluster. The second round
    // starts from the volume as the first left it.
    for (const std::string victim : {"FRAG.DAT", "ONE.DAT"}) {
        SCOPED_TRACE(victim);
        Bind();
        ASSERT_EQ(ReadFAT(&drive_, &fat_), 0u);
        Dir2 entry{};
        int32_t sector = 0;
        uint32_t index = 0;
        ASSERT_TRUE(FindEntry(victim, &entry, &sector, &index));
        const std::vector<uint16_t> chain = chains[victim];
        ASSERT_EQ(Follow(entry.cluster), chain);

        // Each call frees the last cluster; the call after the first cluster
        // went finds it free.
        size_t calls = 0;
        int32_t rc;
        while ((rc = FATDelete(&fat_, entry.cluster)) == kDeleteFreed) {
            ++calls;
            // Also ends the loop if FATDelete should go on reporting success without end.
            ASSERT_LE(calls, chain.size());
            // Counts back from the end: for 12 clusters the first call must have freed chain[11]
            // and the twelfth chain[0].
            EXPECT_EQ(GetFATEntry(&fat_, chain[chain.size() - calls]), 0);
            if (calls < chain.size()) {
                const std::vector<uint16_t> rest(chain.begin(), chain.end() - std::ptrdiff_t(calls));
                EXPECT_EQ(Follow(entry.cluster), rest) << "the chain must still end after " << calls;
            }
        }
        EXPECT_EQ(rc, kDeleteFreeLink);
        EXPECT_EQ(calls, chain.size());
        for (const auto& [name, other] : chains) {
            // chains still has the victim of an earlier round, so files no longer in files_ are
            // passed over. An empty file has no chain to follow.
            if (name == victim || other.empty() || !files_.count(name)) continue;
            Dir2 e{};
            ASSERT_TRUE(FindEntry(name, &e));
            EXPECT_EQ(Follow(e.cluster), other) << name;
        }

        // Write every FAT copy back, then mark the directory entry deleted.
        for (uint32_t copy = 0; copy < drive_.obr.Bpb.NumberOfFATs; ++copy) {
            // FATDelete changed only the table in memory. On the diskette the copies go to sectors
            // 1 and 10; if just one were written, the two FATs would differ.
            int32_t s = int32_t(drive_.obr.Bpb.ReservedSectors + copy * fat_.fatSectors);
            ASSERT_EQ(SectorIO(&drive_, &s, fat_.table, fat_.fatSectors, kSectorWrite), 0u);
        }
        uint8_t dir[512];
        // Sectors are read and written whole, so the entry's sector is fetched, one byte changed
        // and all of it put back. The number is set again before the write instead of relying on
        // what SectorIO leaves in s.
        int32_t s = sector;
        ASSERT_EQ(SectorIO(&drive_, &s, dir, 1, kSectorRead), 0u);
        dir[index * 32] = hpfs::kFatEntryDeleted;
        s = sector;
        ASSERT_EQ(SectorIO(&drive_, &s, dir, 1, kSectorWrite), 0u);
        // The drive is closed before fsck.fat and mtools look at the image.
        Close();
        files_.erase(victim);

        Output after = Fsck();
        EXPECT_EQ(after.rc, 0) << after.text;
        std::smatch was, now;
        // The groups are the number of files and, before the slash, the number of clusters in use.
        ASSERT_TRUE(std::regex_search(before.text, was, std::regex("([0-9]+) files, ([0-9]+)/"))) << before.text;
        ASSERT_TRUE(std::regex_search(after.text, now, std::regex("([0-9]+) files, ([0-9]+)/"))) << after.text;
        EXPECT_EQ(std::stoul(now[1]), std::stoul(was[1]) - 1);
        // Deleting FRAG.DAT must give back exactly 12 clusters and ONE.DAT one. A chain freed only
        // in part would leave the count too high.
        EXPECT_EQ(std::stoul(now[2]), std::stoul(was[2]) - chain.size());
        // The next round is measured against this state. It also replaces the text that was points
        // into, so was must not be used after this.
        before = after;
        // What mtools sees: the file is gone, the others read back unchanged.
        EXPECT_EQ(Shell("mdir -b -i " + mtoolsImage_ + " ::").text.find(victim), std::string::npos);
        for (const auto& [name, bytes] : files_) {
            const std::string back = Scratch("back");
            // Without this, mcopy would find the previous file under the same name, and old
            // contents could be compared.
            std::remove(back.c_str());
            ASSERT_EQ(Shell("mcopy -i " + mtoolsImage_ + " ::" + name + " " + back).rc, 0);
            EXPECT_EQ(Slurp(back), bytes) << name;
        }
    }
}

// Runs each test once for each kind, named after it, for example with Partition16 at the end, so a
// failure tells which volume it happened on.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolume, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
