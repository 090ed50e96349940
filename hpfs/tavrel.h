// Tavrel, the volume library: everything it exports, by family.
#pragma once

#include "hpfs/repair.h"
