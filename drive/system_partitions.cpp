// The system's partition reader: libblkid, which reads MBR disks with
// their extended chains and GPT disks and numbers the partitions as the
// kernel does. The binding takes its numbering, geometry and types from
// here and checks them against its own walk of the partition sectors.
#include <blkid/blkid.h>

#include <cctype>

#include "drive/partitions.h"

namespace ruddock {

SystemTable ProbeSystemPartitions(int fd, uint64_t bytes) {
    SystemTable out;
    blkid_probe pr = blkid_new_probe();
    if (!pr) return out;
    if (blkid_probe_set_device(pr, fd, 0, blkid_loff_t(bytes)) == 0) {
        blkid_probe_enable_superblocks(pr, 0);
        blkid_probe_enable_partitions(pr, 1);
        out.probed = true;
        if (blkid_partlist list = blkid_probe_get_partitions(pr)) {
            blkid_parttable root = blkid_partlist_get_table(list);
            const char* type = root ? blkid_parttable_get_type(root) : nullptr;
            out.type = type ? type : "";
            const int n = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < n; ++i) {
                blkid_partition par = blkid_partlist_get_partition(list, i);
                if (!par) continue;
                SystemPartition p;
                p.number = blkid_partition_get_partno(par);
                blkid_loff_t start = blkid_partition_get_start(par);
                blkid_loff_t size = blkid_partition_get_size(par);
                if (p.number <= 0 || start < 0 || size < 0) continue;
                p.start = uint64_t(start);
                p.sectors = uint64_t(size);
                p.type = blkid_partition_get_type(par);
                if (const char* name = blkid_partition_get_type_string(par)) p.typeName = name;
                for (char& c : p.typeName) c = char(std::toupper(static_cast<unsigned char>(c)));
                p.extended = blkid_partition_is_extended(par) != 0;
                p.logical = blkid_partition_is_logical(par) != 0;
                blkid_parttable tab = blkid_partition_get_table(par);
                p.nested = tab && tab != root;
                out.partitions.push_back(p);
            }
        }
    }
    blkid_free_probe(pr);
    return out;
}

}  // namespace ruddock
