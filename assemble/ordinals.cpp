// Corvane's exports by ordinal, for callers that bind by number.
#include "assemble/corvane.h"

// The numbers are the contract: renumbering a case would hand existing callers a different
// function without any error. New exports belong after 14. The signatures differ (MakeDirArea
// takes one argument, MakeHotFix two), so the caller must cast the pointer back to the right type.
// An unknown ordinal, 0 included, gives null.
extern "C" void* CorvaneOrdinal(uint32_t ordinal) {
    switch (ordinal) {
        case 1: return reinterpret_cast<void*>(&MakeAccess);
        case 2: return reinterpret_cast<void*>(&MakeDEFBList);
        case 3: return reinterpret_cast<void*>(&MakeDirArea);
        case 4: return reinterpret_cast<void*>(&MakeDirBitmap);
        case 5: return reinterpret_cast<void*>(&MakeFSBitmaps);
        case 6: return reinterpret_cast<void*>(&MakeHotFix);
        case 7: return reinterpret_cast<void*>(&MakeRootDir);
        case 8: return reinterpret_cast<void*>(&MakeRootFnode);
        case 9: return reinterpret_cast<void*>(&MakeSpare);
        case 10: return reinterpret_cast<void*>(&MakeSuper);
        case 11: return reinterpret_cast<void*>(&MakeZeros);
        case 12: return reinterpret_cast<void*>(&FixAccess);
        case 13: return reinterpret_cast<void*>(&EmptyDirBitmap);
        case 14: return reinterpret_cast<void*>(&GetAccess0);
        default: return nullptr;
    }
}
