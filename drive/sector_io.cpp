// SectorIO and CheckSectorRange: raw transfers within the bound volume.
//
// A transfer covers volume sectors from `*sector` on. It is allowed from
// partTableSector (the partition sector; the hidden sectors between it and
// the volume follow) on a partitioned medium, or from sector 0 otherwise,
// up to the volume's last sector; it never reaches another byte of the
// medium. The run is transferred in ascending order and stops at the first
// sector that cannot be transferred: a sector outside the volume (27), a
// sector of the fault file (its error), a host I/O error (23 for a read or
// verify, 29 for a write), a medium that ends early because the image
// shrank (27), a write to a drive opened read-only (19, nothing written).
// The sectors before that one are transferred; `*sector` then names it.
// On success `*sector` is unchanged. Verify reads the sectors without
// handing their data over; its buffer may be null.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/undo.h"
#include "drive/trace.h"
#include "drive/undo_recorder.h"
#include "platform/doscalls.h"

namespace ruddock {
namespace {

// Sectors moved per host call: 1 MiB, so a long transfer costs few calls.
constexpr uint64_t kChunk = 2048;

// The first sector in [first, end) that a fault rule fails for `function`.
int64_t FirstFault(const RuddockState* st, int64_t first, int64_t end, uint32_t function, uint32_t* error) {
    int64_t best = end;
    for (const auto& r : st->binding.faults) {
        bool applies = (function == kSectorRead && r.read) || (function == kSectorWrite && r.write) ||
                       (function == kSectorVerify && r.verify);
        if (!applies || r.last < first || r.first >= end) continue;
        int64_t s = std::max(r.first, first);
        if (s < best) {
            best = s;
            *error = r.error;
        }
    }
    return best;
}

// A write that reached the range of a flush rule owes its error to the next
// flush.
void NoteFlushFaults(RuddockState* st, int64_t first, int64_t end) {
    for (const auto& r : st->binding.faults)
        if (r.flush && r.last >= first && r.first < end) st->flushFault = r.error;
}

uint32_t MapStatus(IoStatus s, uint32_t function) {
    switch (s) {
        case IoStatus::Ok: return 0;
        case IoStatus::PastEnd: return ERROR_SECTOR_NOT_FOUND;
        case IoStatus::ReadOnly: return ERROR_WRITE_PROTECT;
        case IoStatus::IoError: return function == kSectorWrite ? ERROR_WRITE_FAULT : ERROR_CRC;
    }
    return ERROR_CRC;
}

IoStatus Move(Medium& m, uint64_t offset, uint8_t* data, size_t bytes, uint32_t function) {
    return function == kSectorWrite ? m.Write(offset, data, bytes) : m.Read(offset, data, bytes);
}

// Transfers [first, end) and returns 0, or the status and the failing sector.
uint32_t Transfer(RuddockState* st, int64_t first, int64_t end, uint8_t* buffer, uint32_t function, int64_t* failed) {
    Medium& m = *st->medium;
    std::vector<uint8_t> scratch;
    for (int64_t s = first; s < end;) {
        uint64_t n = std::min<uint64_t>(kChunk, uint64_t(end - s));
        // Sectors before the volume of a partition node lie on its disk.
        Medium* medium = &m;
        uint64_t base = st->volumeStart;
        if (s < 0 && st->disk) {
            n = std::min<uint64_t>(n, uint64_t(-s));
            medium = st->disk.get();
            base = st->diskStart;
        }
        uint8_t* data;
        if (function == kSectorVerify) {
            scratch.resize(n * hpfs::kSectorSize);
            data = scratch.data();
        } else {
            data = buffer + uint64_t(s - first) * hpfs::kSectorSize;
        }
        uint64_t offset = (uint64_t(int64_t(base) + s)) * hpfs::kSectorSize;
        IoStatus rc = Move(*medium, offset, data, n * hpfs::kSectorSize, function);
        if (rc != IoStatus::Ok) {
            // Find the sector that failed, moving the ones before it.
            for (uint64_t k = 0; k < n; ++k) {
                IoStatus one = Move(*medium, offset + k * hpfs::kSectorSize, data + k * hpfs::kSectorSize,
                                    hpfs::kSectorSize, function);
                if (one != IoStatus::Ok) {
                    *failed = s + int64_t(k);
                    return MapStatus(one, function);
                }
            }
        }
        s += int64_t(n);
    }
    return 0;
}

}  // namespace

uint32_t FlushWritten(RuddockState* st) {
    bool flushed = true;
    if (st->medium) flushed = st->medium->Flush() == IoStatus::Ok;
    if (st->disk) flushed = st->disk->Flush() == IoStatus::Ok && flushed;
    uint32_t fault = st->flushFault;
    st->flushFault = 0;
    if (fault) return fault;
    return flushed ? NO_ERROR : ERROR_WRITE_FAULT;
}

}  // namespace ruddock

using namespace ruddock;

// Written data made durable now, without closing or unlocking the drive.
extern "C" uint32_t FlushDrive(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    if (!st) return drive ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    TraceLine(drive, kDebugEntry, "flushdrive\n");
    uint32_t rc = FlushWritten(st);
    if (rc) TraceLine(drive, kDebugFailures, "FlushDrive %c: written data could not be flushed (%u)\n", drive->letter, rc);
    return rc;
}

extern "C" uint32_t SectorIO(DriveRecord* drive, int32_t* sector, void* buffer, uint32_t count, uint32_t function) {
    if (!drive || !sector) return ERROR_INVALID_PARAMETER;
    if (function != kSectorRead && function != kSectorWrite && function != kSectorVerify)
        return ERROR_INVALID_PARAMETER;
    if (count && !buffer && function != kSectorVerify) return ERROR_INVALID_PARAMETER;
    RuddockState* st = StateOf(drive);
    if (!st) return ERROR_INVALID_HANDLE;
    if (count == 0) return 0;
    if (!st->medium) return ERROR_NOT_READY;  // an empty drive: *sector names the first sector
    if (function == kSectorWrite && !st->writable) return ERROR_WRITE_PROTECT;

    const int64_t first = *sector;
    const int64_t want = first + int64_t(count);
    if (first < st->lowestSector) {
        TraceLine(drive, kDebugFailures, "SectorIO: sector %lld lies before the volume\n", (long long)first);
        return ERROR_SECTOR_NOT_FOUND;
    }
    uint32_t code = ERROR_SECTOR_NOT_FOUND;
    int64_t stop = std::min<int64_t>(want, int64_t(st->volumeSectors));
    if (stop < first) stop = first;
    uint32_t faultCode = 0;
    int64_t fault = FirstFault(st, first, stop, function, &faultCode);
    if (fault < stop) {
        stop = fault;
        code = faultCode;
    }
    // With an undo file, what the write changes is saved first; a write
    // whose old contents cannot be saved is not done at all.
    if (function == kSectorWrite && st->undo) {
        UndoReader read = [st](int64_t from, uint64_t n, uint8_t* into) {
            int64_t bad = from;
            return Transfer(st, from, from + int64_t(n), into, kSectorRead, &bad);
        };
        if (uint32_t saved = SaveBeforeWrite(st, first, stop, static_cast<const uint8_t*>(buffer), read)) {
            TraceLine(drive, kDebugFailures, "SectorIO: write at sector %lld refused: %s\n", (long long)first,
                      LastUndoFailure());
            return saved;
        }
    }
    int64_t failed = stop;
    uint32_t rc = Transfer(st, first, stop, static_cast<uint8_t*>(buffer), function, &failed);
    if (function == kSectorWrite) NoteFlushFaults(st, first, rc ? failed : stop);
    if (rc) {
        *sector = int32_t(failed);
        TraceLine(drive, kDebugFailures, "SectorIO: function %u failed at sector %lld with %u\n", function, (long long)failed, rc);
        return rc;
    }
    if (stop < want) {
        *sector = int32_t(stop);
        if (code == ERROR_SECTOR_NOT_FOUND)
            TraceLine(drive, kDebugFailures, "SectorIO: sector %lld lies past the end of the volume\n", (long long)stop);
        return code;
    }
    return 0;
}

// Nonzero when `sector` is not a sector of the volume. A record that is
// not open judges by the size it has been given (superblock, then device
// parameters), so structure code can be exercised on a filled-in record.
extern "C" uint32_t CheckSectorRange(DriveRecord* drive, int32_t sector) {
    if (!drive) return 1;
    RuddockState* st = StateOf(drive);
    if (!st) {
        uint64_t total = drive->superblock.Signature1 == hpfs::kSuperSig1 ? uint64_t(drive->superblock.TotalSectors)
                                                                          : hpfs::VolumeSectors(drive->deviceBPB);
        return sector >= 0 && uint64_t(sector) < total ? 0 : 1;
    }
    return sector >= st->lowestSector && int64_t(sector) < int64_t(st->volumeSectors) ? 0 : 1;
}
