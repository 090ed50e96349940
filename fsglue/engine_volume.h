// The Volume of volume.h over the file system engine, on drive `letter`
// already bound to the image.
#pragma once

#include <memory>
#include <string>

#include "fsglue/volume.h"

namespace fsglue {

std::unique_ptr<Volume> OpenEngineVolume(char letter, bool readOnly, std::string* message);

}  // namespace fsglue
