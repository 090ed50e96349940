// A volume in memory behind the front ends' Volume interface, so that
// hpfs-fuse's and the tools' own logic can be driven by real programs
// (cp, mv, rm through a mount) without the engine: names case-insensitive
// and case-keeping as on HPFS, the same statuses. Built into test copies of
// the programs only; its contents are gone when the program ends.
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fsglue/volume.h"
#include "platform/doscalls.h"

namespace fsglue {
namespace {

// Keeps a tree of directory and file nodes and answers each volume call by walking it. Calls that
// take a path go through Find, or through Parent when they add, remove or move a name; both cut
// the path up with Split and look names up in upper case. Create and Open hand out a handle that
// maps straight to the node, and the calls on open files use that map without looking at paths
// again. Nodes are shared between the tree and the handle map, so one taken out of the tree lives
// on while a handle refers to it.
struct Node {
    std::string name;   // as made
    bool directory = false;
    std::string data;
    uint32_t attributes = 0;
    int64_t creation = 0, access = 0, write = 0;
    uint64_t id = 0;
    // The key must stay Upper(name) of the child, so a rename has to change both the key and the
    // name.
    std::map<std::string, std::shared_ptr<Node>> children;   // upper-cased name
    std::map<std::string, std::vector<uint8_t>> eas;
};

std::string Upper(std::string s) {
    // The cast matters: toupper is undefined for negative values, which bytes above 127 have where
    // char is signed.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Resolves "." and ".." by text alone, without asking whether the dropped names exist. Both
// slashes separate, repeated ones count as one, and ".." at the root is ignored: "/a/./b\..\c"
// gives "a", "c".
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    // Runs one step past the end so that the last part, which no separator follows, is stored too.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (cur == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += path[i];
        }
    }
    return parts;
}

class MemoryVolume final : public Volume {
public:
    // The root is built without Make, so it has an empty name and zero times; it takes id 1.
    MemoryVolume() {
        root_ = std::make_shared<Node>();
        root_->directory = true;
        root_->id = next_++;
    }

    Status Stat(const std::string& path, Attr* out) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        Fill(*n, out);
        return 0;
    }
    Status List(const std::string& path, std::vector<Entry>* out) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        if (!n->directory) return 267;
        out->clear();
        for (auto& [k, c] : n->children) {
            Entry e;
            e.name = c->name;
            Fill(*c, &e.attr);
            out->push_back(e);
        }
        return 0;
    }
    // Parent makes sure the directory exists, and a name already there in any case gives 80.
    // FILE_READONLY is not tested here, so a file created read-only can still be filled through
    // the handle returned.
    Status Create(const std::string& path, uint32_t attributes, Handle* out) override {
        std::shared_ptr<Node> parent;
        std::string name;
        if (Status s = Parent(path, &parent, &name)) return s;
        if (parent->children.count(Upper(name))) return 80;
        if (name.size() > 254) return ERROR_FILENAME_EXCED_RANGE;
        // Make draws the node's id from the counter that also numbers handles: on a new volume the
        // first file gets id 2 and handle 3.
        auto n = Make(name, false);
        n->attributes = attributes;
        parent->children[Upper(name)] = n;
        *out = next_++;
        open_[*out] = n;
        return 0;
    }
    Status Open(const std::string& path, bool write, Handle* out) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        if (n->directory || (write && (n->attributes & FILE_READONLY))) return ERROR_ACCESS_DENIED;
        *out = next_++;
        open_[*out] = n;
        return 0;
    }
    // erase returns how many entries went, so closing the same handle twice gives
    // ERROR_INVALID_HANDLE the second time.
    Status Close(Handle h) override { return open_.erase(h) ? Status(0) : Status(ERROR_INVALID_HANDLE); }
    Status StatOpen(Handle h, Attr* out) override {
        auto it = open_.find(h);
        if (it == open_.end()) return ERROR_INVALID_HANDLE;
        Fill(*it->second, out);
        return 0;
    }
    // Reading at or past the end succeeds with 0 bytes. That case is tested first because the
    // unsigned d.size() - offset would wrap. With 10 bytes stored, 4 asked for at offset 8 give 2.
    Status Read(Handle h, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) override {
        auto it = open_.find(h);
        if (it == open_.end()) return ERROR_INVALID_HANDLE;
        const std::string& d = it->second->data;
        *actual = offset >= d.size() ? 0 : uint32_t(std::min<uint64_t>(length, d.size() - offset));
        if (*actual) std::memcpy(buffer, d.data() + offset, *actual);
        return 0;
    }
    Status Write(Handle h, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) override {
        auto it = open_.find(h);
        if (it == open_.end()) return ERROR_INVALID_HANDLE;
        std::string& d = it->second->data;
        // A write past the end fills the gap with zeros: 2 bytes at offset 8 of a 3-byte file make
        // it 10 long, with bytes 3 to 7 zero.
        if (d.size() < offset + length) d.resize(offset + length);
        std::memcpy(d.data() + offset, buffer, length);
        *actual = length;
        it->second->write = time(nullptr);
        return 0;
    }
    Status Truncate(Handle h, uint64_t size) override {
        auto it = open_.find(h);
        if (it == open_.end()) return ERROR_INVALID_HANDLE;
        // Works both ways: a larger size extends the file with zeros.
        it->second->data.resize(size);
        return 0;
    }
    // Sets nothing aside, since the data grows as it is written; only the handle is checked.
    Status Reserve(Handle h, uint64_t) override { return open_.count(h) ? Status(0) : Status(ERROR_INVALID_HANDLE); }
    Status MakeDir(const std::string& path) override {
        std::shared_ptr<Node> parent;
        std::string name;
        if (Status s = Parent(path, &parent, &name)) return s;
        if (parent->children.count(Upper(name))) return 80;
        parent->children[Upper(name)] = Make(name, true);
        return 0;
    }
    Status RemoveDir(const std::string& path) override {
        std::shared_ptr<Node> parent, n;
        std::string name;
        // Parent comes first because it refuses the root, which Find would return.
        if (Status s = Parent(path, &parent, &name)) return s;
        if (Status s = Find(path, &n)) return s;
        if (!n->directory) return 267;
        if (!n->children.empty()) return 145;
        parent->children.erase(Upper(name));
        return 0;
    }
    Status Remove(const std::string& path) override {
        std::shared_ptr<Node> parent, n;
        std::string name;
        if (Status s = Parent(path, &parent, &name)) return s;
        if (Status s = Find(path, &n)) return s;
        if (n->directory) return ERROR_ACCESS_DENIED;
        // Compares nodes, not paths, so an open handle blocks the removal even if the file was
        // renamed after it was opened.
        for (auto& [h, o] : open_)
            if (o == n) return ERROR_SHARING_VIOLATION;
        parent->children.erase(Upper(name));
        return 0;
    }
    Status Rename(const std::string& from, const std::string& to, bool replace) override {
        std::shared_ptr<Node> pa, pb, n, t;
        std::string na, nb;
        if (Status s = Parent(from, &pa, &na)) return s;
        if (Status s = Find(from, &n)) return s;
        if (Status s = Parent(to, &pb, &nb)) return s;
        // Climbs from the target directory to the root. Meeting the moved node means a directory
        // would go into itself or below itself, which would cut it off from the root in a cycle.
        // Up gives null for the root, and that ends the loop.
        for (std::shared_ptr<Node> p = pb; p; p = Up(p))
            if (p == n) return ERROR_ACCESS_DENIED;
        // Finding the node itself is no collision: "readme" to "README" changes only the case and
        // goes on.
        if (Find(to, &t) == 0 && t != n) {
            if (!replace || t->directory || n->directory) return 80;
            pb->children.erase(Upper(nb));
        }
        // The old key must go before the new one is set: in a change of case both are the same
        // key, and erasing last would drop the node.
        pa->children.erase(Upper(na));
        n->name = nb;
        pb->children[Upper(nb)] = n;
        return 0;
    }
    Status SetInfo(const std::string& path, uint32_t attributes, int64_t creation, int64_t access,
                   int64_t write) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        n->attributes = attributes;
        // A negative time leaves the stored one as it is, while the attributes are replaced on
        // each call.
        if (creation >= 0) n->creation = creation;
        if (access >= 0) n->access = access;
        if (write >= 0) n->write = write;
        return 0;
    }
    Status ListEa(const std::string& path, std::vector<std::string>* names) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        names->clear();
        for (auto& [k, v] : n->eas) names->push_back(k);
        return 0;
    }
    Status GetEa(const std::string& path, const std::string& name, std::vector<uint8_t>* value) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        auto it = n->eas.find(name);
        if (it == n->eas.end()) return 254;
        *value = it->second;
        return 0;
    }
    Status SetEa(const std::string& path, const std::string& name, const std::vector<uint8_t>& value, bool create,
                 bool replace) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        bool exists = n->eas.count(name) > 0;
        // With neither flag set, the value is stored whether or not the name exists.
        if (create && exists) return 80;
        if (replace && !exists) return 254;
        n->eas[name] = value;
        return 0;
    }
    Status RemoveEa(const std::string& path, const std::string& name) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        return n->eas.erase(name) ? Status(0) : Status(254);
    }
    Status SetTimes(const std::string& path, int64_t creation, int64_t access, int64_t write) override {
        std::shared_ptr<Node> n;
        if (Status s = Find(path, &n)) return s;
        // Hands the current attributes back, as SetInfo would otherwise overwrite them.
        return SetInfo(path, n->attributes, creation, access, write);
    }
    Status SetAttributes(const std::string& path, uint32_t attributes) override {
        return SetInfo(path, attributes, -1, -1, -1);
    }
    Status GetSpace(Space* out) override {
        // Fixed figures; they don't move as files grow or go.
        out->totalSectors = 131072;
        out->freeSectors = 65536;
        return 0;
    }
    Status Flush() override { return 0; }
    Status Unmount() override { return 0; }

private:
    std::shared_ptr<Node> Make(const std::string& name, bool directory) {
        auto n = std::make_shared<Node>();
        n->name = name;
        n->directory = directory;
        n->id = next_++;
        n->creation = n->access = n->write = time(nullptr);
        return n;
    }
    static void Fill(const Node& n, Attr* a) {
        a->id = n.id;
        a->directory = n.directory;
        a->size = n.data.size();
        // Rounds up to whole 512-byte units: 700 bytes give 1024, 512 stay 512, 0 stays 0.
        a->allocated = (n.data.size() + 511) / 512 * 512;
        // The directory bit comes from the node's kind, so setting attributes without it can't
        // turn a directory into a file.
        a->attributes = n.attributes | (n.directory ? FILE_DIRECTORY : 0u);
        a->creation = n.creation;
        a->access = n.access;
        a->write = n.write;
        a->name = n.name;
    }
    // An empty path gives the root. In "/a/b/c" a missing "c" is ERROR_FILE_NOT_FOUND, but a
    // missing "b", or a "b" that is a file, is ERROR_PATH_NOT_FOUND. *out is set only on success.
    Status Find(const std::string& path, std::shared_ptr<Node>* out) {
        std::vector<std::string> parts = Split(path);
        std::shared_ptr<Node> n = root_;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!n->directory) return ERROR_PATH_NOT_FOUND;
            auto it = n->children.find(Upper(parts[i]));
            if (it == n->children.end()) return i + 1 == parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            n = it->second;
        }
        *out = n;
        return 0;
    }
    // Splits off the last name, which need not exist, and finds the directory before it. For "/x"
    // that path is empty, hence the root. The root itself has no last name and is refused.
    Status Parent(const std::string& path, std::shared_ptr<Node>* parent, std::string* name) {
        std::vector<std::string> parts = Split(path);
        if (parts.empty()) return ERROR_ACCESS_DENIED;
        *name = parts.back();
        std::string up;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            up += '/';
            up += parts[i];
        }
        Status s = Find(up, parent);
        // Find would call a missing last directory a missing file; here it is part of the path, so
        // the status is changed.
        if (s) return ERROR_PATH_NOT_FOUND;
        return (*parent)->directory ? Status(0) : Status(ERROR_PATH_NOT_FOUND);
    }
    // The directory holding `n` (a walk from the root: the tree is small).
    std::shared_ptr<Node> Up(const std::shared_ptr<Node>& n) { return UpFrom(root_, n); }
    // Searches depth first for the directory that has this very node as a child; null if none
    // does, as for the root.
    std::shared_ptr<Node> UpFrom(const std::shared_ptr<Node>& d, const std::shared_ptr<Node>& n) {
        for (auto& [k, c] : d->children) {
            if (c == n) return d;
            if (c->directory)
                if (auto p = UpFrom(c, n)) return p;
        }
        return nullptr;
    }

    std::shared_ptr<Node> root_;
    std::map<Handle, std::shared_ptr<Node>> open_;
    uint64_t next_ = 1;
};

}  // namespace

// Options and error string are ignored, and each call makes a new empty volume, so two opens share
// nothing.
std::unique_ptr<Volume> OpenVolume(const OpenOptions&, std::string*) { return std::make_unique<MemoryVolume>(); }

std::unique_ptr<Volume> OpenBoundVolume(char, bool, std::string*) { return std::make_unique<MemoryVolume>(); }

}  // namespace fsglue
