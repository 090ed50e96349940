// The bootblock image as a host file: exactly 10240 bytes, no header.
#pragma once

#include <cstdint>
#include <string>

namespace castella {

enum class FileResult {
    Ok,
    CreateFailed,   // status holds the system's error (110: the file exists)
    WriteFailed,    // nothing of this run is left behind under the name
    OpenFailed,
    ReadFailed,
    TooShort,
};

struct FileOutcome {
    FileResult result = FileResult::Ok;
    uint32_t status = 0;
};

// Writes the image to a file and makes it durable (written, synced,
// closed) before Ok is returned.
//
// replace = false: the file is created and must not exist yet (110 when it
// does). On a failed write the file, which this run created, is deleted.
//
// replace = true: the image goes to a new file in the same directory,
// which is renamed over the name once it is complete, so a failure leaves
// an existing file as it was. Only a regular file is replaced (a symbolic
// link is followed to one): a device node, a pipe or a directory under the
// name is refused (5) and never written to or deleted, nor is a file
// nobody may write to.
FileOutcome WriteImageFile(const std::string& name, const uint8_t* image, bool replace);

// An open save file; Close() is idempotent.
class ImageReader {
public:
    ~ImageReader();
    FileOutcome Open(const std::string& name);
    // Reads the first 10240 bytes: TooShort when the file holds fewer.
    FileOutcome Read(uint8_t* image);
    void Close();

private:
    uint32_t handle_ = 0;
    bool open_ = false;
};

}  // namespace castella
