// Calls not built yet: they say so, and change nothing.
#include "engine/internal.h"

namespace engine {

// The parameters are unnamed because none is looked at. Nor is the volume's state, so a closed
// volume gets this same status, which ErrnoOf turns into ENOSYS.
uint32_t Volume::Lookup(const std::string&, Stat*) { return kEngineNotSupported; }
uint32_t Volume::ReadDir(const std::string&, const std::function<bool(const DirEntryInfo&)>&) { return kEngineNotSupported; }
// The Handle is not written: the caller's variable keeps what it held, so the status must be
// tested before it is used.
uint32_t Volume::Create(const std::string&, uint8_t, uint32_t, Handle*) { return kEngineNotSupported; }
uint32_t Volume::Open(const std::string&, bool, Handle*) { return kEngineNotSupported; }
uint32_t Volume::Close(Handle) { return kEngineNotSupported; }
uint32_t Volume::StatOpen(Handle, Stat*) { return kEngineNotSupported; }
// Neither the buffer nor the last uint32_t is set, not even to zero.
uint32_t Volume::Read(Handle, uint64_t, void*, uint32_t, uint32_t*) { return kEngineNotSupported; }
uint32_t Volume::Write(Handle, uint64_t, const void*, uint32_t, uint32_t*) { return kEngineNotSupported; }
uint32_t Volume::Truncate(Handle, uint64_t) { return kEngineNotSupported; }
// No sectors are set aside, so State::reserved stays as it was.
uint32_t Volume::Reserve(Handle, uint64_t) { return kEngineNotSupported; }
uint32_t Volume::Unlink(const std::string&) { return kEngineNotSupported; }
uint32_t Volume::Rename(const std::string&, const std::string&, bool) { return kEngineNotSupported; }
uint32_t Volume::Mkdir(const std::string&) { return kEngineNotSupported; }
uint32_t Volume::Rmdir(const std::string&) { return kEngineNotSupported; }
uint32_t Volume::SetAttributes(const std::string&, uint8_t) { return kEngineNotSupported; }
uint32_t Volume::SetTimes(const std::string&, int64_t, int64_t, int64_t) { return kEngineNotSupported; }
// The vector is not emptied, so old contents remain in it; the same holds for ListEa.
uint32_t Volume::GetEa(const std::string&, const std::string&, std::vector<uint8_t>*, uint8_t*) { return kEngineNotSupported; }
uint32_t Volume::SetEa(const std::string&, const std::string&, const std::vector<uint8_t>&, uint32_t, uint8_t) {
    return kEngineNotSupported;
}
uint32_t Volume::ListEa(const std::string&, std::vector<std::string>*) { return kEngineNotSupported; }
uint32_t Volume::RemoveEa(const std::string&, const std::string&) { return kEngineNotSupported; }

}  // namespace engine
