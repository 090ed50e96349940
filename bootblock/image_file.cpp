#include "bootblock/image_file.h"

#include "bootblock/castella.h"
#include "platform/doscalls.h"

namespace castella {

namespace {
constexpr uint32_t kDenyReadWrite = 0x0010;
}

FileOutcome WriteImageFile(const std::string& name, const uint8_t* image, bool replace) {
    uint32_t handle = 0, action = 0;
    uint32_t flags = OPEN_ACTION_CREATE_IF_NEW |
                     (replace ? OPEN_ACTION_REPLACE_IF_EXISTS : OPEN_ACTION_FAIL_IF_EXISTS);
    uint32_t rc = DosOpen(name.c_str(), &handle, &action, kImageBytes, 0, flags,
                          kDenyReadWrite | OPEN_ACCESS_READWRITE, nullptr);
    if (rc != NO_ERROR) return {FileResult::CreateFailed, rc};
    uint32_t written = 0;
    rc = DosWrite(handle, image, kImageBytes, &written);
    uint32_t closeRc = DosClose(handle);
    if (rc != NO_ERROR || written != kImageBytes || closeRc != NO_ERROR) {
        DosDelete(name.c_str());
        return {FileResult::WriteFailed, rc ? rc : closeRc ? closeRc : ERROR_DISK_FULL};
    }
    return {};
}

ImageReader::~ImageReader() { Close(); }

FileOutcome ImageReader::Open(const std::string& name) {
    uint32_t action = 0;
    uint32_t rc = DosOpen(name.c_str(), &handle_, &action, 0, 0,
                          OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                          kDenyReadWrite | OPEN_ACCESS_READONLY, nullptr);
    if (rc != NO_ERROR) return {FileResult::OpenFailed, rc};
    open_ = true;
    return {};
}

FileOutcome ImageReader::Read(uint8_t* image) {
    // The file may deliver its bytes in more than one piece.
    uint32_t total = 0;
    while (total < kImageBytes) {
        uint32_t got = 0;
        uint32_t rc = DosRead(handle_, image + total, kImageBytes - total, &got);
        if (rc != NO_ERROR) return {FileResult::ReadFailed, rc};
        if (got == 0) break;
        total += got;
    }
    if (total < kImageBytes) return {FileResult::TooShort, 0};
    return {};
}

void ImageReader::Close() {
    if (open_) DosClose(handle_);
    open_ = false;
}

}  // namespace castella
