// Quillon: the display and check library. One include for its callers;
// each component's header is its contract.
#pragma once

#include "display/check_report.h"
#include "display/surface.h"
