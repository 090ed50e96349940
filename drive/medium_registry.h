// Lookup of registered memory media, shared by the medium openers.
#pragma once

#include <memory>
#include <string>

#include "drive/medium.h"

namespace ruddock {

// The medium registered as `name`, or null (also when write access is
// asked of a read-only one).
std::unique_ptr<Medium> OpenMemoryMedium(const std::string& name, bool write);

}  // namespace ruddock
