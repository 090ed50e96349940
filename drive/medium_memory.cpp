// The in-memory medium and the registry of named ones ("mem:NAME").
#include <cstring>
#include <map>

#include "drive/medium.h"
#include "drive/medium_registry.h"
#include "platform/doscalls.h"

namespace ruddock {

uint64_t MemoryMedium::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size();
}

IoStatus MemoryMedium::Read(uint64_t offset, void* buffer, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Comparing length with the room left avoids offset + length, which could wrap. With 1024
    // bytes held, offset 1000 takes a length of 24 but not 25; offset 1024 with length 0 is Ok.
    if (offset > data_.size() || length > data_.size() - offset) return IoStatus::PastEnd;
    if (length) std::memcpy(buffer, data_.data() + offset, length);
    return IoStatus::Ok;
}

IoStatus MemoryMedium::Write(uint64_t offset, const void* buffer, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writable_) return IoStatus::ReadOnly;
    if (offset > data_.size() || length > data_.size() - offset) return IoStatus::PastEnd;
    if (length) std::memcpy(data_.data() + offset, buffer, length);
    ++writes_;
    return IoStatus::Ok;
}

IoStatus MemoryMedium::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the result is chosen, so a flush set to fail is counted too.
    ++flushes_;
    return failFlushes_ ? IoStatus::IoError : IoStatus::Ok;
}

IoStatus MemoryMedium::Extend(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writable_) return IoStatus::ReadOnly;
    // Only grows: a size at or below the present one returns Ok and changes nothing.
    if (bytes > data_.size()) data_.resize(bytes);
    return IoStatus::Ok;
}

// Unlike Extend, this ignores writable_ and can also cut data off; transfers beyond the new end
// then get PastEnd.
void MemoryMedium::Resize(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.resize(bytes);
}

namespace {
std::mutex registryMutex;
// Callers hold registryMutex for as long as they use the map or an iterator into it.
std::map<std::string, std::shared_ptr<MemoryMedium>>& Registry() {
    // Never destroyed: exit handlers close drives after static destructors ran.
    static auto* registry = new std::map<std::string, std::shared_ptr<MemoryMedium>>;
    return *registry;
}

// Forwards to a shared memory medium, so the drive's handle does not own it.
class SharedMemoryMedium : public Medium {
public:
    SharedMemoryMedium(std::shared_ptr<MemoryMedium> m, bool write) : m_(std::move(m)), write_(write) {}
    uint64_t Size() override { return m_->Size(); }
    IoStatus Read(uint64_t o, void* b, size_t l) override { return m_->Read(o, b, l); }
    IoStatus Write(uint64_t o, const void* b, size_t l) override {
        return write_ ? m_->Write(o, b, l) : IoStatus::ReadOnly;
    }
    bool Writable() const override { return write_ && m_->Writable(); }
    // A handle opened for reading answers Ok without reaching the shared medium, so neither its
    // flush count nor its set failure comes into play.
    IoStatus Flush() override { return write_ ? m_->Flush() : IoStatus::Ok; }
    IoStatus Extend(uint64_t bytes) override { return write_ ? m_->Extend(bytes) : IoStatus::ReadOnly; }

private:
    std::shared_ptr<MemoryMedium> m_;
    bool write_;
};
}  // namespace

void RegisterMemoryMedium(const std::string& name, std::shared_ptr<MemoryMedium> medium) {
    std::lock_guard<std::mutex> lock(registryMutex);
    // Replacing or erasing a name leaves open handles alone: each shares ownership of the medium
    // it was opened on.
    if (medium) Registry()[name] = std::move(medium);
    else Registry().erase(name);
}

std::unique_ptr<Medium> OpenMemoryMedium(const std::string& name, bool write, uint32_t* error) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(name);
    *error = ERROR_NOT_READY;
    if (it == Registry().end()) return nullptr;
    *error = ERROR_WRITE_PROTECT;
    if (write && !it->second->Writable()) return nullptr;
    *error = 0;
    // Handles on one medium share its bytes, so a write through one is read by the others.
    return std::make_unique<SharedMemoryMedium>(it->second, write);
}

}  // namespace ruddock
