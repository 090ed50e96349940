// The C calls: the C++ volume behind an opaque pointer.
#include "engine/engine.h"
#include "platform/doscalls.h"

// Wraps engine::Volume for C callers: EngineMount creates the handle, EngineSync works through it,
// and EngineUnmount ends it and clears the caller's pointer.
struct EngineVolume {
    std::unique_ptr<engine::Volume> volume;
};

extern "C" uint32_t EngineMount(char letter, const char* image, int partition, int readOnly, EngineVolume** out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    engine::MountOptions options;
    options.letter = letter;
    if (image) options.image = image;
    options.partition = partition;
    options.readOnly = readOnly != 0;
    auto* v = new (std::nothrow) EngineVolume;
    if (!v) return ERROR_NOT_ENOUGH_MEMORY;
    // On failure the handle is deleted and *out stays null, so the caller has nothing to unmount.
    uint32_t rc = engine::Volume::Mount(options, &v->volume);
    if (rc) {
        delete v;
        return rc;
    }
    *out = v;
    return 0;
}

extern "C" uint32_t EngineUnmount(EngineVolume** volume) {
    if (!volume || !*volume) return ERROR_INVALID_HANDLE;
    uint32_t rc = (*volume)->volume->Unmount();
    // The handle goes even when Unmount reports an error, so the call cannot be repeated with it.
    delete *volume;
    *volume = nullptr;
    return rc;
}

extern "C" uint32_t EngineSync(EngineVolume* volume) {
    if (!volume) return ERROR_INVALID_HANDLE;
    return volume->volume->Sync();
}
