// The Volume of volume.h over the file system engine, on drive `letter`
// already bound to the image.
#pragma once

#include <memory>
#include <string>

#include "fsglue/volume.h"

namespace fsglue {

// `undoFile`: "" for none (see OpenOptions). `shareWithReaders`: read-only
// opens of the drive by this process are let in (engine::MountOptions);
// `allowDirty`: a volume whose dirty bit is set is taken read-write.
std::unique_ptr<Volume> OpenEngineVolume(char letter, bool readOnly, const std::string& undoFile,
                                         std::string* message, bool shareWithReaders = false,
                                         bool allowDirty = false);

}  // namespace fsglue
