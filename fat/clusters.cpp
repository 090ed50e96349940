// Conversions between cluster numbers and volume sector numbers.
#include "fat/mallow.h"

extern "C" uint32_t SectorFromClus(const FatTable* fat, uint16_t cluster) {
    // Clusters 0 and 1 have no sectors; reporting "none" keeps a caller that
    // follows a directory entry's cluster 0 from landing in the FAT.
    if (!fat || cluster < 2 || cluster >= fat->fatEntries) return 0;
    return fat->dataStart + uint32_t(cluster - 2) * fat->clusterSectors;
}

extern "C" int32_t ClusterFromSec(const FatTable* fat, uint32_t sector) {
    if (!fat || fat->clusterSectors == 0) return kFatError;
    if (sector < fat->dataStart || sector >= fat->volumeSectors) return kFatError;
    uint32_t cluster = (sector - fat->dataStart) / fat->clusterSectors + 2;
    if (cluster >= fat->fatEntries) return kFatError;  // the tail after the last whole cluster
    return int32_t(cluster);
}
