// RuddockOrdinal: the exported functions by the ordinals callers use.
#include "drive/ruddock.h"

namespace {

// F is deduced as the function's own type, so one template serves exports of differing signatures
// without a cast at each case.
template <typename F>
void* Fn(F* f) {
    // The signature is lost in this cast, so a caller has to cast the pointer back to the exact
    // type of the function before calling it.
    return reinterpret_cast<void*>(f);
}

}  // namespace

// The numbers are a contract with callers: changing one silently hands them a different function.
// Ordinals without a case, such as 0, 9 to 11 and 28, give null.
extern "C" void* RuddockOrdinal(uint32_t ordinal) {
    switch (ordinal) {
        case 1: return Fn(BeginFormat);
        case 2: return Fn(CheckAlloc);
        case 3: return Fn(CheckFnode);
        case 4: return Fn(CheckFAT);
        case 5: return Fn(CheckHPFS);
        case 6: return Fn(CheckBootRecord);
        case 7: return Fn(CheckPartTable);
        case 8: return Fn(CloseDrive);
        case 12: return Fn(FormatCylinder);
        case 13: return Fn(GetDeviceParams);
        case 14: return Fn(DecodeDirEntry);
        case 15: return Fn(LockDrive);
        case 16: return Fn(OpenDrive);
        case 17: return Fn(UnlockDrive);
        case 18: return Fn(SectorIO);
        case 19: return Fn(SetDeviceParams);
        case 20: return Fn(RedetermineMedia);
        case 21: return Fn(IsValidNameChar);
        case 22: return Fn(IsValidName);
        case 23: return Fn(CheckSectorRange);
        case 24: return Fn(SetMediaSize);
        case 25: return Fn(CheckDisketteDrive);
        case 26: return Fn(AllocBitmapList);
        case 27: return Fn(FlushDrive);
        default: return nullptr;
    }
}
