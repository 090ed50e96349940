#include "display/surface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive/check_findings.h"
#include "drive/ruddock.h"
#include "drive/trace.h"
#include "platform/doscalls.h"

namespace {

// DosAllocMem: committed, read/write/execute.
constexpr uint32_t kPagRead = 0x1, kPagWrite = 0x2, kPagExecute = 0x4, kPagCommit = 0x10;
constexpr uint32_t kAllocFlags = kPagCommit | kPagRead | kPagWrite | kPagExecute;

// Where nothing fails, this many bytes move per transfer (whole tracks).
constexpr uint32_t kRunBytes = 2u << 20;

constexpr uint32_t kBadListSlots = sizeof(DriveRecord::badList) / sizeof(uint32_t);

// The percentage line of the surface test and of the diskette format: shown
// when the value is a multiple of 5 and not the one shown last.
class Progress {
public:
    Progress(const char* word, bool asLines) : word_(word), asLines_(asLines) {}
    void At(uint64_t done, uint64_t total) {
        if (total == 0) return;
        int percent = int(done * 100 / total);
        if (percent % 5 != 0 || percent == last_) return;
        last_ = percent;
        std::printf(asLines_ ? "   %4d%% %s\n" : "   %4d%% %s\r", percent, word_);
        std::fflush(stdout);
    }

private:
    const char* word_;
    bool asLines_;
    int last_ = 1;  // so that 0 is shown
};

// The whole part of the volume HPFS can use: its sector count rounded down
// to a multiple of 4. Whole cylinders alone (heads x sectors per track x
// cylinders - hidden sectors) would leave the partial cylinder at the end
// of a partition untested and, with a wipe, unwritten.
uint32_t TestEnd(const DriveRecord* drive) {
    return hpfs::VolumeSectors(drive->deviceBPB) & ~3u;
}

class SurfaceTest {
public:
    SurfaceTest(DriveRecord* drive, uint32_t slots, uint32_t flags)
        : drive_(drive), slots_(std::min(slots, kBadListSlots)), verify_(flags & kFindBadVerify),
          wipe_(flags & kFindBadWipe), trace_(Tracing(drive, kDebugEntry)),
          spt_(drive->deviceBPB.Bpb.SectorsPerTrack), end_(TestEnd(drive)),
          progress_("tested", trace_) {}

    int Run() {
        std::printf("   Testing disk surfaces, please wait\n");
        std::fflush(stdout);
        if (spt_ == 0 || drive_->deviceBPB.Bpb.BytesPerSector.get() != hpfs::kSectorSize)
            return kFindBadNoBuffer;
        runTracks_ = std::max<uint32_t>(1, kRunBytes / (spt_ * hpfs::kSectorSize));
        if (wipe_) {
            uint32_t bytes = runTracks_ * spt_ * hpfs::kSectorSize;
            void* buffer = nullptr;
            if (DosAllocMem(&buffer, bytes, kAllocFlags) != 0 || !buffer) return kFindBadNoBuffer;
            std::memset(buffer, kSurfaceFill, bytes);
            drive_->surfaceBuffer = buffer;
        }
        int rc = Test();
        if (rc == kFindBadWriteRefused || rc == kFindBadVerifyRefused) return rc;
        FreeBuffer();
        if (rc < 0) return rc;
        std::printf("   Test completed\n");
        std::printf("   %d bad sectors found\n\n", int(next_ - 1));
        std::fflush(stdout);
        return int(next_ - 1);
    }

private:
    uint32_t ChunkAt(uint32_t sector) const {
        return std::min(spt_ - sector % spt_, end_ - sector);
    }

    void FreeBuffer() {
        if (drive_->surfaceBuffer) DosFreeMem(drive_->surfaceBuffer);
        drive_->surfaceBuffer = nullptr;
    }

    // One transfer of `count` sectors from `first`: write then verify as the
    // flags ask. 0 when both pass; else the status, with the failing sector
    // (the lower one when both failed) in *failed.
    uint32_t Transfer(uint32_t first, uint32_t count, uint32_t* rcw, uint32_t* rcv, uint32_t* failed) {
        *rcw = *rcv = 0;
        int32_t ws = int32_t(first), vs = int32_t(first);
        if (wipe_) *rcw = SectorIO(drive_, &ws, drive_->surfaceBuffer, count, kSectorWrite);
        if (verify_) *rcv = SectorIO(drive_, &vs, nullptr, count, kSectorVerify);
        auto inside = [&](int32_t s) {
            return s >= int32_t(first) && uint32_t(s) < first + count ? uint32_t(s) : first;
        };
        if (*rcw && *rcv) *failed = std::min(inside(ws), inside(vs));
        else if (*rcw) *failed = inside(ws);
        else if (*rcv) *failed = inside(vs);
        return *rcw ? *rcw : *rcv;
    }

    void Trace(uint32_t rcw, uint32_t rcv) {
        TraceLine(drive_, kDebugEntry, "rcw %u rcv %u\n", rcw, rcv);
    }

    // Runs of whole tracks first; a run that fails is tested again chunk by
    // chunk, which is what decides the recorded sectors.
    int Test() {
        uint32_t sector = 1;
        while (sector < end_) {
            uint32_t run = 0, chunks = 0;
            while (sector + run < end_ && chunks < runTracks_) {
                run += ChunkAt(sector + run);
                ++chunks;
            }
            uint32_t rcw, rcv, failed = 0;
            if (chunks > 1 && Transfer(sector, run, &rcw, &rcv, &failed) == 0) {
                for (uint32_t s = sector; s < sector + run; s += ChunkAt(s)) {
                    progress_.At(s, end_);
                    Trace(0, 0);
                }
                sector += run;
                continue;
            }
            uint32_t stop = sector + run;
            while (sector < stop) {
                int rc = Chunk(&sector);
                if (rc) return rc;
            }
        }
        return 0;
    }

    int Chunk(uint32_t* sector) {
        progress_.At(*sector, end_);
        uint32_t count = ChunkAt(*sector);
        uint32_t rcw, rcv, failed = 0;
        uint32_t rc = Transfer(*sector, count, &rcw, &rcv, &failed);
        Trace(rcw, rcv);
        if (rc == 0) {
            *sector += count;
            return 0;
        }
        if (rcw == ERROR_INVALID_PARAMETER) return kFindBadWriteRefused;
        if (rcv == ERROR_INVALID_PARAMETER) return kFindBadVerifyRefused;
        uint32_t group = failed & ~(kBadGroup - 1);
        if (slots_ < next_ || slots_ - next_ < kBadGroup) {
            FreeBuffer();
            return kFindBadListFull;
        }
        for (uint32_t s = group; s < group + kBadGroup && s < end_; ++s) drive_->badList[next_++] = s;
        *sector = group + kBadGroup;
        return 0;
    }

    DriveRecord* drive_;
    uint32_t slots_;
    bool verify_, wipe_, trace_;
    uint32_t spt_, end_;
    uint32_t runTracks_ = 1;
    uint32_t next_ = 1;
    Progress progress_;
};

int QuickCount(DriveRecord* drive, uint32_t slots) {
    uint32_t result = CheckHPFS(drive);
    if (result & ~kCheckNoRootDirectory) return kFindBadDamaged;
    uint32_t limit = std::min(slots, kBadListSlots);
    int count = 0;
    for (uint32_t i = 1; i < limit && drive->badList[i] != 0; ++i) ++count;
    std::printf("   %d bad sectors reported\n", count);
    std::fflush(stdout);
    return count;
}

}  // namespace

extern "C" int FindBad(DriveRecord* drive, uint32_t slots, uint32_t flags) {
    TraceLine(drive, kDebugEntry, "   FindBad  flag = %X\n", flags);
    if (flags == 0) return QuickCount(drive, slots);
    if (!(flags & (kFindBadVerify | kFindBadWipe))) return kFindBadNoBuffer;
    return SurfaceTest(drive, slots, flags).Run();
}

extern "C" uint32_t FormatFloppy(DriveRecord* drive) {
    TraceLine(drive, kDebugEntry, "formatfloppy\n");
    if (drive->partitioned) return ERROR_INVALID_PARAMETER;
    const hpfs::DeviceParams params = drive->deviceBPB;
    uint32_t perCylinder = uint32_t(params.Bpb.SectorsPerTrack.get()) * params.Bpb.Heads.get();
    uint32_t total = hpfs::VolumeSectors(params);
    if (perCylinder == 0 || total == 0) return ERROR_INVALID_PARAMETER;
    if (uint32_t rc = SetDeviceParams(drive, &params, kParamsSetMedium)) return rc;
    Progress progress("formatted", false);
    uint32_t cylinders = params.Cylinders;
    for (uint32_t c = 0; c < cylinders; ++c) {
        uint64_t first = uint64_t(c) * perCylinder;
        if (first >= total) break;  // never past the medium, whatever the geometry says
        progress.At(first, total);
        if (uint32_t rc = FormatCylinder(drive, uint32_t(first))) return rc;
    }
    const hpfs::DeviceParams now = drive->deviceBPB;
    SetDeviceParams(drive, &now, kParamsRecommended);
    drive->obr.FormatMark = hpfs::kFormatMark;
    return 0;
}
