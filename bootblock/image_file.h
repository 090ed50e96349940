// The bootblock image as a host file: exactly 10240 bytes, no header.
#pragma once

#include <cstdint>
#include <string>

namespace castella {

enum class FileResult {
    Ok,
    CreateFailed,   // status holds the system's error (110: the file exists)
    WriteFailed,    // the file was created and has been deleted again
    OpenFailed,
    ReadFailed,
    TooShort,
};

struct FileOutcome {
    FileResult result = FileResult::Ok;
    uint32_t status = 0;
};

// Creates (replacing = true: or replaces) the file and writes the image.
// The outcome is Ok only when every byte was written and the file was
// closed without error; on a failed write or close the file is deleted.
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
