// File services on drives answered by a registered provider: names,
// handles, positions, share modes and the checks every provider shares.
#include "platform/provider_files.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/doscalls.h"
#include "platform/file_provider.h"
#include "platform/packed_time.h"

namespace platform {
namespace {

// Above every descriptor the host hands out.
constexpr uint32_t kFirstHandle = 0x40000000u;
constexpr size_t kMaxPath = 260;   // the system's longest path, with drive and final zero

// One open file. The token is what the provider's calls take, while the id identifies the file
// itself, so that two opens of one file can be matched in the share checks. The position lives
// here because the provider's read and write are given an offset each time.
struct Open {
    char letter = 0;
    const FileProvider* provider = nullptr;
    uint64_t token = 0;
    uint64_t id = 0;
    uint64_t position = 0;
    bool read = false, write = false;
    bool denyRead = false, denyWrite = false;
};

// Shared by every call and guarded by the mutex. It is recursive because Copy holds it while
// calling DosQueryFileSize, which comes back here through QuerySize.
struct State {
    std::recursive_mutex mutex;
    const FileProvider* providers[26] = {};
    std::string currentDir[26];   // "\" or "\DIR\SUB" per drive
    std::map<uint32_t, Open> handles;
    uint32_t nextHandle = kFirstHandle;
};

State& S() {
    // Never destroyed: exit handlers still close files at exit.
    static auto* state = new State;
    return *state;
}

// Either case gives the same slot, 0 to 25 ('c' and 'C' give 2); -1 for anything else. The cast
// matters because isalpha is undefined for negative char values.
int Index(char letter) {
    unsigned char c = static_cast<unsigned char>(letter);
    if (!std::isalpha(c)) return -1;
    return std::toupper(c) - 'A';
}

// Where a name leads: its drive, provider and absolute path there.
struct Target {
    int drive = -1;
    const FileProvider* provider = nullptr;
    std::string path;
};

// 0 and the target when `name` is on a provided drive, else the error of
// a malformed name. False when the name is none of a provided drive's.
bool Resolve(const char* name, Target* t, uint32_t* rc) {
    *rc = NO_ERROR;
    if (!name) return false;
    const char* rest = name;
    int drive;
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        drive = Index(name[0]);
        rest = name + 2;
    } else {
        // The current disk counts from 1, so C: is 3 and becomes slot 2. If the query leaves 0,
        // the slot is -1 and the name is refused as none of ours.
        uint32_t current = 0, map = 0;
        DosQueryCurrentDisk(&current, &map);
        drive = int(current) - 1;
    }
    if (drive < 0 || drive >= 26) return false;
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.providers[drive]) return false;
    t->drive = drive;
    t->provider = s.providers[drive];
    // Tested only once the drive is known to be provided, so that long host names still go to the
    // host. The name counts as written, before the current directory is added, and 259 characters
    // is the most that passes.
    if (std::strlen(name) >= kMaxPath) {
        *rc = ERROR_FILENAME_EXCED_RANGE;
        return true;
    }
    // The path is built as a list of components so that ".." can drop the last one. With the
    // current directory "\DIR\SUB", "..\A" starts as DIR, SUB, loses SUB and ends as "\DIR\A".
    std::vector<std::string> parts;
    bool absolute = *rest == '\\' || *rest == '/';
    if (!absolute) {
        const std::string& cwd = s.currentDir[drive];
        for (size_t i = 0; i < cwd.size();) {
            size_t j = cwd.find('\\', i);
            if (j == std::string::npos) j = cwd.size();
            if (j > i) parts.push_back(cwd.substr(i, j - i));
            i = j + 1;
        }
    }
    std::string part;
    // The loop also handles the final zero as a separator, so the last component gets the same
    // treatment as the others. Doubled and trailing separators give empty parts, which are
    // dropped.
    for (const char* p = rest;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part == "..") {
                // Going above the root is an error here, not a stay at the root.
                if (parts.empty()) {
                    *rc = ERROR_PATH_NOT_FOUND;
                    return true;
                }
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    t->path.clear();
    for (const std::string& p : parts) {
        t->path += '\\';
        t->path += p;
    }
    // The root has no components, but it is still written as "\", the form the current directories
    // are kept in.
    if (t->path.empty()) t->path.assign(1, '\\');
    return true;
}

// Tests both directions, since the earlier open may deny what the new one wants and the reverse.
// Two readers that both deny writing can coexist; a writer conflicts with either of them.
bool Conflicts(const Open& a, const Open& b) {
    return (a.read && b.denyRead) || (a.write && b.denyWrite) || (b.read && a.denyRead) ||
           (b.write && a.denyWrite);
}

// Compares ids and not names, so the file is found whatever name it was opened by. The drive is
// compared too, because ids of different providers may coincide. The caller must hold the mutex.
bool HeldOpen(int drive, uint64_t id) {
    for (const auto& [h, o] : S().handles)
        if (Index(o.letter) == drive && o.id == id) return true;
    return false;
}

// The pointer leads into the map and stays good until that handle is erased, so callers keep the
// mutex for as long as they use it.
bool Lookup(uint32_t handle, Open** out) {
    auto it = S().handles.find(handle);
    if (it == S().handles.end()) return false;
    *out = &it->second;
    return true;
}

// Local time in the packed form; 0 (no time kept) packs as zeros.
void Pack(int64_t when, FDATE* date, FTIME* ftime) {
    date->value = ftime->value = 0;
    if (when <= 0) return;
    platform::PackLocalTime(time_t(when), date, ftime);
}

// -1 (keep) for a zero date and time.
int64_t Unpack(FDATE date, FTIME ftime) {
    // Both words must be zero. A zero time with a real date is midnight and is converted.
    if (date.value == 0 && ftime.value == 0) return -1;
    return int64_t(platform::UnpackLocalTime(date, ftime));
}

// The 32-bit size fields show 0xFFFFFFFF for anything larger, where a plain cast would make a file
// of 4 GiB look empty.
uint32_t Saturate(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// The attributes a caller may hand to a provider. FILE_DIRECTORY is left out, since it follows
// from what the entry is and cannot be set.
constexpr uint32_t kSettable = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

}  // namespace

// Keeps the pointer and makes no copy, so the provider must stay alive while it is registered. A
// letter already taken is refused, and a new registration starts with the root as its current
// directory.
bool RegisterFileProvider(char letter, const FileProvider* provider) {
    int drive = Index(letter);
    if (drive < 0 || !provider) return false;
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (s.providers[drive]) return false;
    for (const auto& [h, o] : s.handles)
        if (Index(o.letter) == drive) return false;
    s.providers[drive] = provider;
    s.currentDir[drive].assign(1, '\\');
    return true;
}

// Refused while a file of the drive is open, because each open entry holds the provider's pointer
// and needs it at least for its close.
bool UnregisterFileProvider(char letter) {
    int drive = Index(letter);
    if (drive < 0) return false;
    State& s = S();
    std::lock_guard lock(s.mutex);
    for (const auto& [h, o] : s.handles)
        if (Index(o.letter) == drive) return false;
    if (!s.providers[drive]) return false;
    s.providers[drive] = nullptr;
    return true;
}

const FileProvider* FindFileProvider(char letter) {
    int drive = Index(letter);
    if (drive < 0) return nullptr;
    std::lock_guard lock(S().mutex);
    return S().providers[drive];
}

namespace provided {

// Resolves the name, checks the parameters, asks the provider what is there, then opens, replaces
// or creates it. Only a name outside the provided drives returns false; every failure after that
// returns true with the error in *rc, so the host never gets a second try at it.
bool Open(const char* name, uint32_t* handle, uint32_t* action, uint32_t size, uint32_t attributes,
          uint32_t openFlags, uint32_t openMode, uint32_t* rc) {
    Target t;
    if (!Resolve(name, &t, rc)) return false;
    if (*rc) return true;
    // The access is in the low three bits of the mode and the share mode in bits 4 to 6. In the
    // flags, the low four bits say what to do with an existing file and the next four what to do
    // with a missing one. A mode of 0x20 thus gives access 0 and share 2: read, while denying
    // others to write.
    uint32_t access = openMode & 0x7;
    uint32_t share = (openMode >> 4) & 0x7;
    uint32_t ifExists = openFlags & 0xF;
    uint32_t ifNew = (openFlags >> 4) & 0xF;
    if (!handle || !action || access > OPEN_ACCESS_READWRITE || share > 4 || ifExists > 2 ||
        ifNew > 1 || (openFlags & ~0xFFu) || (openMode & OPEN_FLAGS_DASD)) {
        *rc = ERROR_INVALID_PARAMETER;
        return true;
    }
    ::platform::Open o;
    o.letter = char('A' + t.drive);
    o.provider = t.provider;
    o.read = access != OPEN_ACCESS_WRITEONLY;
    o.write = access != OPEN_ACCESS_READONLY;
    o.denyRead = share == 1 || share == 3;
    o.denyWrite = share == 1 || share == 2;

    State& s = S();
    // Held from the stat until the handle is entered, so that no other open can slip in between
    // the share check and the entry it would have to be checked against.
    std::lock_guard lock(s.mutex);
    const FileProvider& p = *t.provider;
    ProvidedStat st;
    uint32_t found = p.stat(p.context, t.path.c_str(), &st);
    uint32_t done = 0;
    if (found == NO_ERROR) {
        if (st.directory || (o.write && (st.attributes & FILE_READONLY))) {
            *rc = ERROR_ACCESS_DENIED;
            return true;
        }
        if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) {
            *rc = ERROR_OPEN_FAILED;
            return true;
        }
        o.id = st.id;
        // Done before the provider opens anything, so a sharing violation leaves nothing to close
        // and the contents untouched.
        for (const auto& [h, other] : s.handles) {
            if (Index(other.letter) == t.drive && other.id == o.id && Conflicts(o, other)) {
                *rc = ERROR_SHARING_VIOLATION;
                return true;
            }
        }
        bool replace = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
        // Replacing needs a provider open with write access even when the caller asked only to
        // read, because truncate works on this token. The handle itself still refuses writes
        // through o.write.
        if ((*rc = p.open(p.context, t.path.c_str(), o.write || replace, &o.token))) return true;
        done = FILE_EXISTED;
        if (replace) {
            // The old contents go; the file then has the initial size.
            uint32_t r = p.truncate(p.context, o.token, 0);
            if (!r && size) r = p.truncate(p.context, o.token, size);
            // No handle exists yet, so the caller could not close the token; it has to be closed
            // here.
            if (r) {
                p.close(p.context, o.token);
                *rc = r;
                return true;
            }
            done = FILE_TRUNCATED;
        }
    } else if (found == ERROR_FILE_NOT_FOUND) {
        if (ifNew == OPEN_ACTION_FAIL_IF_NEW) {
            *rc = ERROR_OPEN_FAILED;
            return true;
        }
        if ((*rc = p.create(p.context, t.path.c_str(), attributes & kSettable, size, &o.token)))
            return true;
        // The new file's id is known only to the provider. Without it later opens, deletes and
        // moves could not tell that this file is held open.
        ProvidedStat made;
        if ((*rc = p.statOpen(p.context, o.token, &made))) {
            p.close(p.context, o.token);
            return true;
        }
        o.id = made.id;
        done = FILE_CREATED;
    } else {
        *rc = found;
        return true;
    }
    uint32_t h = s.nextHandle++;
    if (s.nextHandle == 0) s.nextHandle = kFirstHandle;
    s.handles[h] = o;
    *handle = h;
    *action = done;
    *rc = NO_ERROR;
    return true;
}

// Directories and read-only files are refused before the open handles are looked at. The mutex
// covers both the check and the removal, so the file cannot be opened between them.
bool Delete(const char* name, uint32_t* rc) {
    Target t;
    if (!Resolve(name, &t, rc)) return false;
    if (*rc) return true;
    std::lock_guard lock(S().mutex);
    const FileProvider& p = *t.provider;
    ProvidedStat st;
    if ((*rc = p.stat(p.context, t.path.c_str(), &st))) return true;
    if (st.directory || (st.attributes & FILE_READONLY)) *rc = ERROR_ACCESS_DENIED;
    else if (HeldOpen(t.drive, st.id)) *rc = ERROR_SHARING_VIOLATION;
    else *rc = p.remove(p.context, t.path.c_str());
    return true;
}

// The two names of a move or a copy. False when neither is on a provided
// drive (the host's services take the call; *rc untouched); else true,
// with *rc the error of the first name that could not be resolved, or 0.
bool ResolveBoth(const char* from, const char* to, Target* a, Target* b, bool* providedA, bool* providedB,
                 uint32_t* rc) {
    // Resolve resets its error at the start, so each name needs its own variable; with one, a good
    // second name would wipe out the first one's error.
    uint32_t rcA = 0, rcB = 0;
    *providedA = Resolve(from, a, &rcA);
    *providedB = Resolve(to, b, &rcB);
    if (!*providedA && !*providedB) return false;
    *rc = rcA ? rcA : rcB;
    return true;
}

// Only works within one provided drive. When one side is the host's or another drive's, the caller
// gets ERROR_NOT_SAME_DEVICE and can fall back on a copy.
bool Move(const char* from, const char* to, uint32_t* rc) {
    Target a, b;
    bool providedA = false, providedB = false;
    if (!ResolveBoth(from, to, &a, &b, &providedA, &providedB, rc)) return false;
    if (*rc) return true;
    if (!providedA || !providedB || a.drive != b.drive) {
        *rc = ERROR_NOT_SAME_DEVICE;
        return true;
    }
    std::lock_guard lock(S().mutex);
    const FileProvider& p = *a.provider;
    ProvidedStat st;
    if ((*rc = p.stat(p.context, a.path.c_str(), &st))) return true;
    if (!st.directory && HeldOpen(a.drive, st.id)) {
        *rc = ERROR_SHARING_VIOLATION;
        return true;
    }
    // The separator test keeps names that merely begin alike apart: moving "\A" to "\A\B" is
    // refused, moving it to "\AB" is not.
    if (st.directory && (b.path.size() > a.path.size() && b.path.compare(0, a.path.size(), a.path) == 0 &&
                         b.path[a.path.size()] == '\\')) {
        // A directory cannot go inside itself.
        *rc = ERROR_ACCESS_DENIED;
        return true;
    }
    *rc = p.rename(p.context, a.path.c_str(), b.path.c_str());
    return true;
}

// The times of the open `from` given to the open `to` as they are, both
// opens of provided drives.
uint32_t ExactTimes(uint32_t from, uint32_t to) {
    // setInfo sets attributes and times together, so the target's own attributes are read first
    // and passed back unchanged.
    std::lock_guard lock(S().mutex);
    ::platform::Open* a = nullptr;
    ::platform::Open* b = nullptr;
    if (!Lookup(from, &a) || !Lookup(to, &b)) return ERROR_INVALID_HANDLE;
    ProvidedStat sa, sb;
    if (uint32_t rc = a->provider->statOpen(a->provider->context, a->token, &sa)) return rc;
    if (uint32_t rc = b->provider->statOpen(b->provider->context, b->token, &sb)) return rc;
    return b->provider->setInfo(b->provider->context, b->token, sb.attributes & kSettable, sa.creation, sa.access,
                                sa.write);
}

// Opens both files, copies the bytes, then the extended attributes, then times and attributes, and
// closes both. The first error stays in *rc and makes the later steps fall through to the closing
// and clean-up at the end.
bool Copy(const char* from, const char* to, uint32_t options, uint32_t* rc) {
    Target a, b;
    bool providedA = false, providedB = false;
    if (!ResolveBoth(from, to, &a, &b, &providedA, &providedB, rc)) return false;
    if (*rc) return true;
    // Through the file services, so that either side may be the host's.
    uint32_t src = 0, action = 0;
    *rc = DosOpen(from, &src, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                  OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr);
    // The open neither creates nor replaces, so this error means that the source is missing.
    if (*rc == ERROR_OPEN_FAILED) *rc = ERROR_FILE_NOT_FOUND;
    if (*rc) return true;
    FILESTATUS3 info{};
    // Read before the target is opened, since its attributes go into creating the target and its
    // times are set at the end.
    if ((*rc = DosQueryFileInfo(src, FIL_STANDARD, &info, sizeof info))) {
        DosClose(src);
        return true;
    }
    bool append = options & DCPY_APPEND;
    uint32_t dst = 0;
    // Without either option an existing target makes the open fail. When both are given, appending
    // wins and the old contents stay.
    uint32_t exists = (options & (DCPY_EXISTING | DCPY_APPEND))
                          ? (append ? OPEN_ACTION_OPEN_IF_EXISTS : OPEN_ACTION_REPLACE_IF_EXISTS)
                          : OPEN_ACTION_FAIL_IF_EXISTS;
    *rc = DosOpen(to, &dst, &action, 0, info.attrFile & kSettable & ~FILE_READONLY,
                  exists | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE,
                  nullptr);
    if (*rc == ERROR_OPEN_FAILED) *rc = ERROR_ACCESS_DENIED;  // an existing target, not to be replaced
    if (*rc) {
        DosClose(src);
        return true;
    }
    // Remembered for the clean-up: after a failure only a target that this call created is
    // deleted, never one that was there before.
    bool created = action == FILE_CREATED;
    // Both kinds of target open at position 0. A provided one gets its position set in its entry;
    // a handle not found there is a host descriptor and is moved with lseek.
    if (append) {
        std::lock_guard lock(S().mutex);
        ::platform::Open* o = nullptr;
        uint64_t end = 0;
        if (Lookup(dst, &o)) {
            if (!(*rc = DosQueryFileSize(dst, &end))) o->position = end;
        } else if (lseek(int(dst), 0, SEEK_END) < 0) {
            *rc = ERROR_ACCESS_DENIED;   // a host descriptor that cannot be positioned
        }
    }
    // Copies in pieces of 65536 bytes until a read gives nothing. A file of 150000 bytes takes
    // reads of 65536, 65536, 18928 and 0.
    std::vector<uint8_t> buffer(1 << 16);
    while (!*rc) {
        uint32_t got = 0, put = 0;
        if ((*rc = DosRead(src, buffer.data(), uint32_t(buffer.size()), &got)) || got == 0) break;
        if ((*rc = DosWrite(dst, buffer.data(), got, &put))) break;
    }
    // The provider can copy extended attributes only between two paths of its own drive, and
    // copyEas may be null. In all other cases they are dropped silently unless DCPY_FAILEAS is
    // set.
    if (!*rc && providedA && providedB && a.drive == b.drive && a.provider->copyEas) {
        *rc = a.provider->copyEas(a.provider->context, a.path.c_str(), b.path.c_str());
    } else if (!*rc && (options & DCPY_FAILEAS)) {
        // The attributes cannot go along; the caller asked to be told.
        FILESTATUS4 eas{};
        // A source whose attribute size cannot be queried, or is no more than 4, does not fail the
        // copy.
        if (DosQueryFileInfo(src, FIL_QUERYEASIZE, &eas, sizeof eas) == NO_ERROR && eas.cbList > 4)
            *rc = ERROR_EAS_NOT_SUPPORTED;
    }
    // An appended target keeps its own. This is also where a read-only source's attribute reaches
    // the target, which was created without it.
    if (!*rc && !append) {
        // Times and attributes as the source has them.
        *rc = DosSetFileInfo(dst, FIL_STANDARD, &info, sizeof info);
        // Between provided drives to the second: the packed times above
        // count in steps of two seconds.
        if (!*rc && providedA && providedB) *rc = ExactTimes(src, dst);
    }
    // An error from closing the target fails the copy, but does not replace an earlier one. The
    // source was only read, so its close result is ignored.
    uint32_t closed = DosClose(dst);
    if (!*rc) *rc = closed;
    DosClose(src);
    // Must come after the close, because Delete refuses a file that is still held open.
    if (*rc && created) DosDelete(to);
    return true;
}

bool SetCurrentDir(const char* dir, uint32_t* rc) {
    Target t;
    if (!Resolve(dir, &t, rc)) return false;
    if (*rc) return true;
    // An empty name would resolve to the current directory itself and succeed without changing
    // anything, so it is refused here.
    if (!*dir) {
        *rc = ERROR_PATH_NOT_FOUND;
        return true;
    }
    std::lock_guard lock(S().mutex);
    const FileProvider& p = *t.provider;
    ProvidedStat st;
    uint32_t r = p.stat(p.context, t.path.c_str(), &st);
    if (r == ERROR_FILE_NOT_FOUND || (r == NO_ERROR && !st.directory)) r = ERROR_PATH_NOT_FOUND;
    // Stored in the form Resolve builds, without "." or "..", since Resolve splits it at each
    // backslash for later relative names.
    if (r == NO_ERROR) S().currentDir[t.drive] = t.path;
    *rc = r;
    return true;
}

// Tests the range only. A closed handle still passes and gets ERROR_INVALID_HANDLE from the call
// it is used in.
bool IsHandle(uint32_t handle) { return handle >= kFirstHandle; }

uint32_t Read(uint32_t handle, void* buffer, uint32_t length, uint32_t* actual) {
    if (!actual || (!buffer && length)) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    if (!o->read) return ERROR_ACCESS_DENIED;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    // The provider may return less than was asked, so it is asked again until the buffer is full
    // or it returns nothing. Reaching the end is no error: *actual is just smaller, or 0.
    while (total < length) {
        uint32_t got = 0;
        uint32_t rc = o->provider->read(o->provider->context, o->token, o->position, p + total,
                                        length - total, &got);
        // Limits the count to what was asked for, so a provider reporting too much cannot push the
        // next write past the buffer or wrap the remaining length.
        if (got > length - total) got = length - total;
        total += got;
        o->position += got;
        // Bytes that arrived before the error are still reported, and the position has already
        // moved past them.
        if (rc) {
            *actual = total;
            return rc;
        }
        if (got == 0) break;
    }
    *actual = total;
    return NO_ERROR;
}

uint32_t Write(uint32_t handle, const void* buffer, uint32_t length, uint32_t* actual) {
    if (!actual || (!buffer && length)) return ERROR_INVALID_PARAMETER;
    *actual = 0;
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    if (!o->write) return ERROR_ACCESS_DENIED;
    auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < length) {
        uint32_t put = 0;
        uint32_t rc = o->provider->write(o->provider->context, o->token, o->position, p + total,
                                         length - total, &put);
        if (put > length - total) put = length - total;
        total += put;
        o->position += put;
        // Accepting nothing without an error counts as a write fault; otherwise the loop would
        // never end. As with Read, *actual tells how much went through.
        if (rc || put == 0) {
            *actual = total;
            return rc ? rc : ERROR_WRITE_FAULT;
        }
    }
    *actual = total;
    return NO_ERROR;
}

uint32_t Close(uint32_t handle) {
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    ::platform::Open f = *o;
    // The entry is copied first because erasing destroys it. The handle is gone even when the
    // provider's close fails, so a close cannot be repeated.
    S().handles.erase(handle);
    return f.provider->close(f.provider->context, f.token);
}

uint32_t QuerySize(uint32_t handle, uint64_t* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    ProvidedStat st;
    if (uint32_t rc = o->provider->statOpen(o->provider->context, o->token, &st)) return rc;
    *size = st.size;
    return NO_ERROR;
}

uint32_t QueryInfo(uint32_t handle, uint32_t level, void* info, uint32_t length) {
    if (level != FIL_STANDARD && level != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
    if (!info) return ERROR_INVALID_PARAMETER;
    // Both levels are filled through one FILESTATUS4, whose leading part is laid out as
    // FILESTATUS3; the copy at the end takes only as many bytes as the level has.
    uint32_t need = level == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS4);
    if (length < need) return ERROR_BUFFER_OVERFLOW;
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    ProvidedStat st;
    if (uint32_t rc = o->provider->statOpen(o->provider->context, o->token, &st)) return rc;
    FILESTATUS4 fs{};
    Pack(st.creation, &fs.fdateCreation, &fs.ftimeCreation);
    Pack(st.access, &fs.fdateLastAccess, &fs.ftimeLastAccess);
    Pack(st.write, &fs.fdateLastWrite, &fs.ftimeLastWrite);
    fs.cbFile = Saturate(st.size);
    fs.cbFileAlloc = Saturate(st.allocated);
    fs.attrFile = (st.attributes & kSettable) | (st.directory ? uint32_t(FILE_DIRECTORY) : 0u);
    fs.cbList = st.eaSize;
    std::memcpy(info, &fs, need);
    return NO_ERROR;
}

uint32_t SetInfo(uint32_t handle, uint32_t level, const void* info, uint32_t length) {
    if (level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
    if (!info) return ERROR_INVALID_PARAMETER;
    if (length < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3 fs;
    std::memcpy(&fs, info, sizeof fs);
    // FILE_DIRECTORY is tolerated because QueryInfo reports it, so that queried information can be
    // set back as it is. It is masked out before the provider sees it.
    if (fs.attrFile & ~(kSettable | FILE_DIRECTORY)) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    // A time given as the file has it, packed, keeps its exact value:
    // setting back what was queried must not round an odd second down.
    ProvidedStat now;
    const bool known = o->provider->statOpen(o->provider->context, o->token, &now) == NO_ERROR;
    // Gives -1, which tells the provider to keep the time. A file written at 13:05:07 is queried
    // as 13:05:06; setting that back packs the same as the present time, so the :07 survives.
    auto time = [&](int64_t current, FDATE date, FTIME t) -> int64_t {
        FDATE d{};
        FTIME tt{};
        Pack(current, &d, &tt);
        if (known && std::memcmp(&d, &date, sizeof d) == 0 && std::memcmp(&tt, &t, sizeof tt) == 0) return -1;
        return Unpack(date, t);
    };
    return o->provider->setInfo(o->provider->context, o->token, fs.attrFile & kSettable,
                                time(now.creation, fs.fdateCreation, fs.ftimeCreation),
                                time(now.access, fs.fdateLastAccess, fs.ftimeLastAccess),
                                time(now.write, fs.fdateLastWrite, fs.ftimeLastWrite));
}

uint32_t Flush(uint32_t handle) {
    std::lock_guard lock(S().mutex);
    ::platform::Open* o = nullptr;
    if (!Lookup(handle, &o)) return ERROR_INVALID_HANDLE;
    // A provider may leave flush null; the call then succeeds without doing anything.
    if (!o->provider->flush) return NO_ERROR;
    return o->provider->flush(o->provider->context, o->token);
}

}  // namespace provided
}  // namespace platform
