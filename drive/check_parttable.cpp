// CheckPartTable: does the volume's partition entry need the repair that
// FixPartTable makes?
//
// The answer is nonzero exactly when FixPartTable would change the copy:
// the medium is fixed, the partition sector is known and signed, the first
// entry starting at the device's hidden sectors has the device's size, and
// its system type is not the one the chosen file system wants (6 for FAT,
// else 7 for HPFS). Everything FixPartTable refuses (no partition sector,
// no matching entry, a size that disagrees with the device) is left at 0:
// callers answer a nonzero result by rewriting the partition sector, and a
// rewrite that changes nothing only risks the sector. A missing or
// mis-sized entry is reported by CheckHPFS (kCheckNoPartitionEntry) instead.
#include <cstdio>

#include "drive/ruddock.h"
#include "drive/trace.h"
#include "drive/volume_check.h"

extern "C" uint32_t CheckPartTable(DriveRecord* drive) {
    if (!drive) return 0;
    TraceLine(drive, kDebugEntry, "checkparttable\n");

    const hpfs::PartitionEntry* entry = volcheck::VolumeEntry(*drive);
    if (!entry) return 0;
    if (entry->SectorCount != volcheck::DeviceSize(*drive)) return 0;
    uint8_t wanted = volcheck::WantedPartitionType(*drive);
    return (wanted && entry->SystemType != wanted) ? 1 : 0;
}
