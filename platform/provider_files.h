// The file services' side of provided drives (file_provider.h): each Dos*
// function asks here first, and goes on with the host file system when the
// name or handle is not a provided drive's.
#pragma once

#include <cstdint>

namespace platform::provided {

// True when `name` is on a drive with a provider; *rc is then the result.
bool Open(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attributes,
          uint32_t openFlags, uint32_t openMode, uint32_t* rc);
bool Delete(const char* name, uint32_t* rc);
bool Move(const char* from, const char* to, uint32_t* rc);
// Either name on a provided drive: the copy goes through the file services.
bool Copy(const char* from, const char* to, uint32_t options, uint32_t* rc);
bool SetCurrentDir(const char* dir, uint32_t* rc);

// Handles of provided files are told apart from host descriptors by range.
bool IsHandle(uint32_t handle);
uint32_t Read(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual);
uint32_t Write(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual);
uint32_t Close(uint32_t handle);
uint32_t QuerySize(uint32_t handle, uint64_t* size);
uint32_t QueryInfo(uint32_t handle, uint32_t level, void* info, uint32_t length);
uint32_t SetInfo(uint32_t handle, uint32_t level, const void* info, uint32_t length);
// What was written through the handle made durable.
uint32_t Flush(uint32_t handle);

}  // namespace platform::provided
