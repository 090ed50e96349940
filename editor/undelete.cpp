// The undelete key: a deleted file fnode brought back with Unerase.
#include "editor/pellam.h"

extern "C" uint32_t UndeleteFnode(DriveRecord*, void*, ViewState* view, SectorClass*, char* path, char* name) {
    if (path) path[0] = 0;
    if (name) name[0] = 0;
    (void)view;
    return kUndeleteNotAvailable;
}
