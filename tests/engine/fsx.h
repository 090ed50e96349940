// fsx-style random operations on a volume, each done the same way on a
// host directory that serves as the reference: create, write at random
// offsets, truncate (shorter and longer), rename within and across
// directories (a file replacing a file, a change of case only), unlink,
// mkdir, rmdir (empty or not), and reads compared byte for byte. A
// checkpoint every so many operations (the volume unmounted, audited and
// mounted again) compares the whole tree: names, kinds, sizes, contents.
//
// The volume is reached through a Target: the front ends' fsglue::Volume
// on an image, or plain system calls on a directory (a FUSE mount of the
// image). The reference is always a host directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fsx {

struct DirItem {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
};

// One side of the run. Every call returns 0 or an errno value; paths are
// relative ("a/b"; "" is the top), UTF-8.
class Target {
public:
    virtual ~Target() = default;
    virtual int Create(const std::string& path) = 0;   // a new empty file
    virtual int Write(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) = 0;
    virtual int Read(const std::string& path, uint64_t offset, uint32_t length, std::vector<uint8_t>* out) = 0;
    virtual int Truncate(const std::string& path, uint64_t size) = 0;
    // A file replaces an existing file of that name.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    virtual int Unlink(const std::string& path) = 0;
    virtual int Mkdir(const std::string& path) = 0;
    virtual int Rmdir(const std::string& path) = 0;
    virtual int List(const std::string& path, std::vector<DirItem>* out) = 0;
    // Everything so far made durable and checked from outside: "" or what
    // was found.
    virtual std::string Checkpoint() { return ""; }
};

// A directory of the host, by system calls.
std::unique_ptr<Target> HostTarget(const std::string& dir);
// An image through fsglue::Volume. `fresh`, when given, is a copy of the
// image as formatted: each checkpoint then also adds up free space.
// Null with *message set when the volume cannot be opened.
std::unique_ptr<Target> ImageTarget(const std::string& image, const std::string& fresh, std::string* message);

struct Options {
    uint64_t seed = 1;
    uint32_t operations = 2000;
    uint32_t checkEvery = 250;         // operations between checkpoints
    uint64_t dataLimit = 24u << 20;    // bytes all files together may hold
    uint64_t fileLimit = 3u << 20;     // bytes one file may grow to
    // Names on the volume spelt exactly as made (a target that tells case
    // apart); else in letter cases of chance, as users type them.
    bool exactCase = false;
    // Renames that change only the case of a name, among the others.
    bool caseRenames = true;
    std::function<void(const std::string&)> log;   // each operation, when set
};

struct Result {
    std::string failure;       // "" when both sides agreed throughout
    uint32_t operations = 0;   // done before the end or the failure
    uint32_t checkpoints = 0;
    uint32_t files = 0, directories = 0;   // at the end
    uint64_t bytes = 0;
};

Result Run(Target* volume, Target* reference, const Options& options);

}  // namespace fsx
