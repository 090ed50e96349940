// FormatterLayout: the structure assembly run on a scratch volume in memory.
#include "fsck/layout_model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "assemble/corvane.h"
#include "drive/ruddock.h"
#include "platform/drivetable.h"

namespace fsck {
namespace {

// The scratch volume's drive letter; fsck.hpfs binds its volume to C.
constexpr char kScratchLetter = 'L';

struct Scratch {
    int fd = -1;
    bool open = false;
    DriveRecord drive{};
    ~Scratch() {
        if (open) CloseDrive(&drive);
        // The binding is left pointing at nothing.
        platform::DriveBinding none;
        none.letter = kScratchLetter;
        none.path = "";
        platform::BindDrive(none);
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool FormatterLayout(uint32_t sectors, bool partitioned, const std::vector<uint32_t>& bad,
                     FormatterLayoutResult* out, std::string* why) {
    constexpr uint32_t kHeld = sizeof(DriveRecord::badList) / 4 - 1;
    if (bad.size() > kHeld) {
        *why = "more bad sectors than a list holds";
        return false;
    }
    auto s = std::make_unique<Scratch>();
    s->fd = ::memfd_create("fsck-layout", MFD_CLOEXEC);
    if (s->fd < 0 || ::ftruncate(s->fd, off_t(sectors) * hpfs::kSectorSize) != 0) {
        *why = "no scratch volume in memory";
        return false;
    }
    platform::DriveBinding binding;
    binding.letter = kScratchLetter;
    std::string path = "/proc/self/fd/";
    path += std::to_string(s->fd);
    binding.path = path;
    platform::BindDrive(binding);
    DriveRecord& d = s->drive;
    ClearDriveRecord(&d);
    d.letter = kScratchLetter;
    d.openMode = kOpenModeExclusive;
    if (OpenDrive(&d)) {
        *why = "the scratch volume cannot be opened";
        return false;
    }
    s->open = true;
    d.partitioned = partitioned ? 1 : 0;
    // The boot record as the formatter has it when it builds: the size in
    // the 32-bit count.
    std::memset(&d.obr, 0, sizeof d.obr);
    d.obr.Bpb.BytesPerSector = hpfs::kSectorSize;
    d.obr.Bpb.TotalSectors32 = sectors;
    d.isHPFS = 0;
    d.isFAT = 0;
    std::memset(d.badList, 0, sizeof d.badList);
    for (size_t i = 0; i < bad.size(); ++i) d.badList[i + 1] = bad[i];

    CorvaneBuild build{};
    build.badSectors = uint32_t(bad.size());
    build.timeStamp = 1;
    uint32_t hotFix[hpfs::kBlockBytes / 4] = {};
    build.hotFixList = hotFix;
    if (BuildSystemAreas(&d, &build) != kBuildComplete) {
        *why = "the formatter's build stops at ";
        *why += build.what;
        return false;
    }
    out->superblock = d.superblock;
    out->spareblock = d.spareblock;
    out->bitmapList.assign(d.bitmapList, d.bitmapList + size_t(d.bitmapListSectors) * (hpfs::kSectorSize / 4));
    out->hotFixList.assign(hotFix, hotFix + hpfs::kBlockBytes / 4);
    out->rootDnode = d.rootDnode;
    return true;
}

}  // namespace fsck
