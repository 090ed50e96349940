/*
 * Builds a disk image file, binds it to a drive letter and opens it as a drive record, so that
 * tests can run against a diskette or a one-partition disk. The constructor writes the sectors
 * first, then binds and opens, and finally keeps a copy of the opened record for Reset. Sector
 * reads and writes by the tests use their own file descriptor, relative to the same base offset as
 * the boot record, and so bypass the drive record and its bound faults.
 */
#include "tests/support/test_names.h"
#include "repair_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace repair_test {

namespace {

void Pwrite(int fd, const void* data, size_t bytes, int64_t offset) {
    if (::pwrite(fd, data, bytes, offset) != ssize_t(bytes)) throw std::runtime_error("pwrite");
}

// A plausible boot record: valid jump, parameter block of the medium.
hpfs::BootRecord SampleBootRecord(Kind kind) {
    hpfs::BootRecord obr{};
    // A short jump counts from the byte after its two: 2 + 0x3C = 0x3E, so it lands at byte 62.
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(obr.Jump, jump, 3);
    std::memcpy(obr.OemName, "SAMPLE  ", 8);
    obr.Bpb.BytesPerSector = 512;
    obr.Bpb.SectorsPerCluster = 1;
    obr.Bpb.ReservedSectors = 1;
    obr.Bpb.NumberOfFATs = 2;
    obr.Bpb.RootEntries = 224;
    if (kind == Kind::Diskette) {
        obr.Bpb.TotalSectors16 = 2880;
        obr.Bpb.MediaDescriptor = 0xF0;
        obr.Bpb.SectorsPerFAT = 9;
        obr.Bpb.SectorsPerTrack = 18;
        obr.Bpb.Heads = 2;
    } else {
        obr.Bpb.TotalSectors16 = kPartitionSectors;
        obr.Bpb.MediaDescriptor = 0xF8;
        obr.Bpb.SectorsPerFAT = 32;
        obr.Bpb.SectorsPerTrack = 63;
        obr.Bpb.Heads = 16;
        // Hidden and total sectors must agree with FirstSector and SectorCount of entry 0, which
        // the constructor writes from the same constants.
        obr.Bpb.HiddenSectors = kPartitionStart;
        obr.DriveNumber = 0x80;
    }
    obr.ExtSignature = hpfs::kExtSigFAT;
    obr.SerialNumber = 0x11223344;
    std::memcpy(obr.VolumeLabel, "SAMPLE     ", 11);
    std::memcpy(obr.FileSystem, "FAT12   ", 8);
    std::memset(obr.BootCode, 0xA5, sizeof obr.BootCode);
    obr.FormatMark = 0x1234;
    obr.BootSignature = hpfs::kBootSignature;
    return obr;
}

// Hands out D to Z in turn, 23 letters; the 24th call in a process returns D again.
char NextLetter() {
    static char next = 'D';
    const char letter = next;
    next = next == 'Z' ? 'D' : char(next + 1);
    return letter;
}

}  // namespace

Medium::Medium(Kind kind, const std::string& name, const std::string& faults, uint32_t openMode)
    : path_(testsupport::PerTestName(name)), drive_(new DriveRecord{}), opened_(new DriveRecord{}) {
    const int64_t sectors = kind == Kind::Diskette ? 2880 : 8192;
    base_ = kind == Kind::Diskette ? 0 : int64_t(kPartitionStart) * 512;
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path_);
    // Growing the empty file leaves zeros in every sector not written below.
    if (::ftruncate(fd, sectors * 512) != 0) throw std::runtime_error("ftruncate");
    if (kind == Kind::Partition) {
        hpfs::PartitionSector mbr{};
        hpfs::PartitionEntry& e = mbr.Entries[0];
        e.BootIndicator = 0x80;
        e.SystemType = 0x06;
        e.FirstSector = kPartitionStart;
        e.SectorCount = kPartitionSectors;
        mbr.Signature = hpfs::kBootSignature;
        Pwrite(fd, &mbr, 512, 0);
    }
    const hpfs::BootRecord obr = SampleBootRecord(kind);
    Pwrite(fd, &obr, 512, base_);
    ::close(fd);

    platform::DriveBinding binding;
    letter_ = NextLetter();
    binding.letter = letter_;
    binding.path = path_;
    binding.removable = kind == Kind::Diskette;
    if (kind == Kind::Partition) binding.partition = 1;
    if (!faults.empty()) {
        std::string error;
        if (!platform::ParseFaults(faults, &binding.faults, &error))
            throw std::runtime_error("bad fault text: " + error);
    }
    platform::BindDrive(binding);

    ClearDriveRecord(drive_.get());
    drive_->letter = letter_;
    drive_->openMode = openMode;
    // A failed open does not throw; the status is kept and the record is copied as the open left
    // it.
    openStatus_ = OpenDrive(drive_.get());
    *opened_ = *drive_;
}

Medium::~Medium() {
    CloseDrive(drive_.get());
    ::unlink(path_.c_str());
}

// Only the record in memory goes back to its state after opening; sectors changed in the image
// stay changed.
void Medium::Reset() {
    // Keep the live handle and private state; restore every copy.
    RuddockState* state = drive_->ruddock;
    *drive_ = *opened_;
    // The assignment above replaced this pointer with the one saved at opening.
    drive_->ruddock = state;
}

// Sector 0 is the boot record. On a partition, negative numbers reach the sectors before it:
// -kPartitionStart gives offset 0, the partition table.
std::vector<uint8_t> Medium::ReadSector(int32_t sector) const {
    std::vector<uint8_t> bytes(512);
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path_);
    const ssize_t got = ::pread(fd, bytes.data(), 512, base_ + int64_t(sector) * 512);
    ::close(fd);
    if (got != 512) throw std::runtime_error("short read");
    return bytes;
}

// Needs 512 readable bytes at data. Copies already held in the drive record are not updated.
void Medium::WriteSectorBytes(int32_t sector, const void* data) {
    int fd = ::open(path_.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open " + path_);
    Pwrite(fd, data, 512, base_ + int64_t(sector) * 512);
    ::close(fd);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace repair_test
