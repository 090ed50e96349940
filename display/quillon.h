// Quillon: the display and check library. One include for its callers;
// each component's header is its contract.
#pragma once

#include "display/check_report.h"
#include "display/dir_display.h"
#include "display/dumps.h"
#include "display/fnode_display.h"
#include "display/obr_display.h"
#include "display/obr_editor.h"
#include "display/super_display.h"
#include "display/surface.h"
