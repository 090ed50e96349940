// Tavrel, the volume library: everything it exports.
#pragma once

#include "drive/drive.h"
#include "drive/ruddock.h"
#include "hpfs/sectorclass.h"
#include "hpfs/sectorio.h"
#include "hpfs/bitmaps.h"
#include "hpfs/repair.h"
#include "hpfs/directory.h"
#include "hpfs/dirbitmap.h"
#include "hpfs/dirmodify.h"
#include "hpfs/lookup.h"
#include "hpfs/runlist.h"
#include "hpfs/classify.h"
#include "hpfs/earecovery.h"
#include "hpfs/undelete.h"
