/*
 * Makes an HPFS volume available to the platform's file services under a drive letter. Attaching
 * opens the volume, fills a table of callbacks around it and registers that table; each callback
 * then finds its volume through the context pointer, converts the names it is given and translates
 * the volume's status. Detaching goes the other way: the table is unregistered first, and only
 * then is the volume unmounted and freed. One mutex guards the table of drives during attach and
 * detach; the callbacks do not take it.
 */
#include "fsglue/hpfs_drive.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codepage/names.h"
#include "fsglue/volume.h"
#include "platform/doscalls.h"
#include "platform/file_provider.h"

namespace {

// Must stay at one address while registered: provider.context points to this object, and the
// address of provider is what the registry is given. Hence the map holds it by pointer.
struct Attached {
    std::unique_ptr<fsglue::Volume> volume;
    platform::FileProvider provider;
    std::map<uint64_t, std::string> paths;   // open token -> the name it was opened by
};

std::mutex g_mutex;
// Allocated once and never deleted, so no destructor takes the table away while the process ends.
std::map<char, std::unique_ptr<Attached>>& Drives() {
    static auto* drives = new std::map<char, std::unique_ptr<Attached>>;
    return *drives;
}
std::string& Message() {
    static auto* message = new std::string;
    return *message;
}

fsglue::Volume& V(void* c) { return *static_cast<Attached*>(c)->volume; }

// The services hand over names in the volume's bytes, as the system's file
// services take them (and as a drive mounted by the system has them): a
// name of the volume exactly, whatever its code page.
std::string P(const char* path) { return codepage::TypedFromStored(path); }
std::map<uint64_t, std::string>& PathOf(void* c) { return static_cast<Attached*>(c)->paths; }

void Copy(const fsglue::Attr& a, platform::ProvidedStat* out) {
    out->id = a.id;
    out->directory = a.directory;
    out->size = a.size;
    out->allocated = a.allocated;
    out->attributes = a.attributes;
    out->creation = a.creation;
    out->access = a.access;
    out->write = a.write;
    out->eaSize = a.eaSize;
}

// The engine's words for what the file services call otherwise.
uint32_t Dos(fsglue::Status s) {
    switch (s) {
        case 80: return ERROR_ACCESS_DENIED;     // the name exists
        case 145: return ERROR_ACCESS_DENIED;    // a directory with entries
        case 267: return ERROR_PATH_NOT_FOUND;   // a file where a directory is meant
        case 1000: return ERROR_GEN_FAILURE;     // damage on the way
        // Zero passes through as well, so a callback can wrap a status in Dos without testing it
        // first.
        default: return s;
    }
}

platform::FileProvider Provider(Attached* d) {
    platform::FileProvider p;
    p.context = d;
    p.stat = [](void* c, const char* path, platform::ProvidedStat* out) -> uint32_t {
        fsglue::Attr a;
        if (fsglue::Status s = V(c).Stat(P(path), &a)) return Dos(s);
        Copy(a, out);
        return 0;
    };
    p.open = [](void* c, const char* path, bool write, uint64_t* token) -> uint32_t {
        if (fsglue::Status s = V(c).Open(P(path), write, token)) return Dos(s);
        // Recorded only after a successful open; setInfo has nothing but this name to go by.
        PathOf(c)[*token] = P(path);
        return 0;
    };
    p.create = [](void* c, const char* path, uint32_t attributes, uint64_t size, uint64_t* token) -> uint32_t {
        if (fsglue::Status s = V(c).Create(P(path), attributes, token)) return Dos(s);
        // A file that cannot get its size must not stay behind: it is closed, then removed, and
        // the status of Truncate is returned, not that of the cleanup. Its token never enters the
        // path table.
        if (size) {
            if (fsglue::Status s = V(c).Truncate(*token, size)) {
                V(c).Close(*token);
                V(c).Remove(P(path));
                return Dos(s);
            }
        }
        PathOf(c)[*token] = P(path);
        return 0;
    };
    // A close makes what was written durable and says whether it is.
    p.close = [](void* c, uint64_t token) -> uint32_t {
        // The token is forgotten first, whatever the close answers. The flush is made even after a
        // failed close, and the close's own failure takes precedence in the result.
        PathOf(c).erase(token);
        fsglue::Status s = V(c).Close(token);
        fsglue::Status f = V(c).Flush();
        return Dos(s ? s : f);
    };
    p.statOpen = [](void* c, uint64_t token, platform::ProvidedStat* out) -> uint32_t {
        fsglue::Attr a;
        if (fsglue::Status s = V(c).StatOpen(token, &a)) return Dos(s);
        Copy(a, out);
        return 0;
    };
    p.read = [](void* c, uint64_t token, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) {
        return Dos(V(c).Read(token, offset, buffer, length, actual));
    };
    p.write = [](void* c, uint64_t token, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) {
        return Dos(V(c).Write(token, offset, buffer, length, actual));
    };
    p.truncate = [](void* c, uint64_t token, uint64_t size) { return Dos(V(c).Truncate(token, size)); };
    // By the name it was opened with: an open file is neither moved nor
    // deleted while open, so the name still leads to it.
    p.setInfo = [](void* c, uint64_t token, uint32_t attributes, int64_t creation, int64_t access,
                   int64_t write) -> uint32_t {
        auto it = PathOf(c).find(token);
        if (it == PathOf(c).end()) return ERROR_INVALID_HANDLE;
        return Dos(V(c).SetInfo(it->second, attributes, creation, access, write));
    };
    p.remove = [](void* c, const char* path) { return Dos(V(c).Remove(P(path))); };
    // The token is ignored: the whole volume is flushed.
    p.flush = [](void* c, uint64_t) { return Dos(V(c).Flush()); };
    p.copyEas = [](void* c, const char* from, const char* to) -> uint32_t {
        const std::string source = P(from), target = P(to);
        fsglue::Attr a, b;
        if (fsglue::Status s = V(c).Stat(source, &a)) return Dos(s);
        if (fsglue::Status s = V(c).Stat(target, &b)) return Dos(s);
        // A size of 4 means no attributes. With 4 at the source and 60 at the target the work goes
        // on, and the target's are removed with none put in their place.
        if (a.eaSize <= 4 && b.eaSize <= 4) return 0;   // none on either side
        std::vector<std::string> names, old;
        if (fsglue::Status s = V(c).ListEa(source, &names)) return Dos(s);
        // A replaced target keeps none of its own.
        if (fsglue::Status s = V(c).ListEa(target, &old)) return Dos(s);
        // Both lists are read before the first removal, so a failure to list leaves the target as
        // it was. A failure from here on leaves it with part of its attributes changed.
        for (const std::string& n : old)
            if (fsglue::Status s = V(c).RemoveEa(target, n)) return Dos(s);
        for (const std::string& n : names) {
            std::vector<uint8_t> value;
            if (fsglue::Status s = V(c).GetEa(source, n, &value)) return Dos(s);
            if (fsglue::Status s = V(c).SetEa(target, n, value, false, false)) return Dos(s);
        }
        return 0;
    };
    p.rename = [](void* c, const char* from, const char* to) { return Dos(V(c).Rename(P(from), P(to), false)); };
    return p;
}

}  // namespace

extern "C" {

uint32_t AttachHpfsDrive(char letter, uint32_t readOnly) {
    std::lock_guard lock(g_mutex);
    Message().clear();
    // isalpha and toupper are undefined for negative values other than EOF, which a plain char can
    // hold.
    unsigned char c = static_cast<unsigned char>(letter);
    if (!std::isalpha(c)) return ERROR_INVALID_DRIVE;
    letter = char(std::toupper(c));
    // The letter may also belong to a provider that was not attached here, so both tables are
    // asked.
    if (Drives().count(letter) || platform::FindFileProvider(letter)) return 85;   // already assigned
    auto d = std::make_unique<Attached>();
    d->volume = fsglue::OpenBoundVolume(letter, readOnly != 0, &Message());
    // The message text decides the code: rewording "not bound" where it is written would turn
    // ERROR_INVALID_DRIVE into ERROR_ACCESS_DENIED.
    if (!d->volume) return Message().find("not bound") != std::string::npos ? ERROR_INVALID_DRIVE : ERROR_ACCESS_DENIED;
    d->provider = Provider(d.get());
    if (!platform::RegisterFileProvider(letter, &d->provider)) {
        d->volume->Unmount();
        Message() = "the drive is in use";
        return ERROR_SHARING_VIOLATION;
    }
    // Moving the pointer leaves the Attached where it is, so the context already registered stays
    // valid.
    Drives()[letter] = std::move(d);
    return NO_ERROR;
}

uint32_t DetachHpfsDrive(char letter) {
    std::lock_guard lock(g_mutex);
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    auto it = Drives().find(letter);
    if (it == Drives().end()) return ERROR_INVALID_DRIVE;
    // If the registry refuses, nothing has been undone and the drive remains attached.
    if (!platform::UnregisterFileProvider(letter)) return ERROR_SHARING_VIOLATION;
    uint32_t rc = it->second->volume->Unmount();
    // The drive is gone even when the unmount failed; the caller learns of that only from rc.
    Drives().erase(it);
    return rc;
}

// The pointer leads into the shared string, so it holds only until the next attach changes the
// text. Detaching leaves the message alone.
const char* HpfsDriveMessage() { return Message().c_str(); }

}  // extern "C"
