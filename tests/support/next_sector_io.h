// Ruddock's SectorIO as seen from a test executable that defines SectorIO
// itself: the dynamic linker binds every caller's SectorIO to the
// executable's, which hands requests on to this one (the next definition
// in the lookup order). Aborts when there is none, as no test could mean.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "drive/drive.h"

namespace testsupport {

using SectorIOFn = uint32_t (*)(DriveRecord*, int32_t*, void*, uint32_t, uint32_t);

inline SectorIOFn NextSectorIO() {
    static SectorIOFn next = reinterpret_cast<SectorIOFn>(dlsym(RTLD_NEXT, "SectorIO"));
    if (!next) std::abort();
    return next;
}

}  // namespace testsupport
