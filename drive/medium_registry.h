// Lookup of registered memory media, shared by the medium openers.
#pragma once

#include <memory>
#include <string>

#include "drive/medium.h"

namespace ruddock {

// The medium registered as `name`, or null with 21 (no such medium) or 19
// (write access asked of a read-only one) in *error.
std::unique_ptr<Medium> OpenMemoryMedium(const std::string& name, bool write, uint32_t* error);

}  // namespace ruddock
