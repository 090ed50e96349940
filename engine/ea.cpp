// Extended attributes: inside the fnode, or in sectors of their own.
#include "engine/internal.h"
#include "platform/doscalls.h"

namespace engine {

using namespace hpfs;

namespace {
constexpr uint8_t kEaInTree = 0x02;  // fnode byte 54: the outside list is an allocation tree
}

uint32_t EaSectorsOf(Volume::State& s, const Fnode& f, std::vector<Run>* runs) {
    runs->clear();
    uint32_t size = f.EaSize;
    if (size == 0) return 0;
    if (f.Reserved54 & kEaInTree) return kEngineNotSupported;
    uint32_t count = (size + 511) / 512;
    uint32_t first = f.EaSector;
    if (!SectorsOnVolume(s, first, count)) return kEngineDamaged;
    runs->push_back({0, count, first});
    return 0;
}

uint32_t Volume::GetEa(const std::string&, const std::string&, std::vector<uint8_t>*, uint8_t*) {
    return kEngineNotSupported;
}
uint32_t Volume::SetEa(const std::string&, const std::string&, const std::vector<uint8_t>&, uint32_t, uint8_t) {
    return kEngineNotSupported;
}
uint32_t Volume::ListEa(const std::string&, std::vector<std::string>*) { return kEngineNotSupported; }
uint32_t Volume::RemoveEa(const std::string&, const std::string&) { return kEngineNotSupported; }

}  // namespace engine
