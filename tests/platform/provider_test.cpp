// File services on a drive answered by a registered provider: names,
// actions, positions, share modes and error numbers are the platform's,
// the same for every provider; here a small file system in memory stands
// in for a real one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/doscalls.h"
#include "platform/drivetable.h"
#include "platform/file_provider.h"

namespace {

using platform::FileProvider;
using platform::ProvidedStat;

// One file or directory of the fake volume. Times are seconds since 1970, finer than the
// two-second packed form, so the cases can see whether an odd second is lost.
struct Node {
    bool directory = false;
    std::string data;
    uint32_t attributes = 0;
    int64_t creation = 0, access = 0, write = 0;
    uint64_t id = 0;
};

// Names are case-insensitive, as on the volumes this stands in for.
struct Fake {
    std::map<std::string, Node> nodes;   // upper-cased path -> node
    std::map<uint64_t, std::string> open;   // token -> path
    // Ids start at 1 and tokens at 100, so the two ranges stay apart in runs as short as these.
    uint64_t nextId = 1, nextToken = 100;
    size_t capacity = 1 << 20;   // bytes of file data the volume holds
    uint32_t closeStatus = 0;    // what the next close reports
    std::string easCopied;       // "from>to" of the last copy of extended attributes

    // Makes the map key for a path. The cast matters: toupper is undefined for negative values,
    // which a plain char may hold.
    static std::string Key(std::string p) {
        for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
        return p;
    }
    // Gives "\DIR" for "\DIR\OLD.TXT" and "\" for "\NEW", where cutting at the slash would leave
    // an empty string. The path must contain a backslash.
    static std::string Parent(const std::string& p) {
        size_t slash = p.rfind('\\');
        return slash == 0 ? "\\" : p.substr(0, slash);
    }
    // Counts file data only, so directories and empty files take no room on the volume.
    size_t Used() const {
        size_t n = 0;
        for (const auto& [k, v] : nodes) n += v.data.size();
        return n;
    }
    // Sets out only when it returns 0. A missing name is ERROR_FILE_NOT_FOUND if its parent is a
    // directory and ERROR_PATH_NOT_FOUND otherwise; create relies on that difference to know
    // whether it may go on.
    uint32_t Find(const std::string& path, Node** out) {
        auto it = nodes.find(Key(path));
        if (it != nodes.end()) {
            *out = &it->second;
            return 0;
        }
        auto parent = nodes.find(Key(Parent(path)));
        return parent != nodes.end() && parent->second.directory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    // Puts a node in place without checking the parent or the capacity, which is how cases set up
    // their volume. On an existing path the data, id and times are replaced but the attributes
    // stay. The reference remains valid while other nodes are added, as std::map doesn't move its
    // elements.
    Node& Add(const std::string& path, bool directory, const std::string& data = "") {
        Node& n = nodes[Key(path)];
        n.directory = directory;
        n.data = data;
        n.id = nextId++;
        n.write = n.creation = n.access = 1000000000;
        return n;
    }
    // Returns null for a token that isn't open. The path is looked up anew on each call, so an
    // open file has to keep its name: operator[] would make an empty node for a missing one.
    Node* ByToken(uint64_t token) {
        auto it = open.find(token);
        return it == open.end() ? nullptr : &nodes[it->second];
    }
    // Shared by stat and statOpen, so a file looks the same by name and by token. The extended
    // attribute sizes are fixed values; InfoLevelsAndSetInfo expects the 40 of a file.
    static void Fill(const Node& n, ProvidedStat* out) {
        out->id = n.id;
        out->directory = n.directory;
        out->size = out->allocated = n.data.size();
        out->attributes = n.attributes;
        out->creation = n.creation;
        out->access = n.access;
        out->write = n.write;
        out->eaSize = n.directory ? 4 : 40;
    }
};

Fake* F(void* c) { return static_cast<Fake*>(c); }

// Wires a Fake to the provider interface. The lambdas capture nothing and reach their state
// through the context pointer, so several volumes can be served at once, and the Fake must outlive
// the use of its provider.
FileProvider MakeProvider(Fake* fake) {
    FileProvider p;
    p.context = fake;
    p.stat = [](void* c, const char* path, ProvidedStat* out) -> uint32_t {
        Node* n;
        if (uint32_t rc = F(c)->Find(path, &n)) return rc;
        Fake::Fill(*n, out);
        return 0;
    };
    // Looks at neither the attributes nor whether the node is a directory, and ignores the bool.
    // The refusals for directories and read-only files that the cases expect must therefore come
    // from the services above.
    p.open = [](void* c, const char* path, bool, uint64_t* token) -> uint32_t {
        Node* n;
        if (uint32_t rc = F(c)->Find(path, &n)) return rc;
        *token = F(c)->nextToken++;
        F(c)->open[*token] = Fake::Key(path);
        return 0;
    };
    p.create = [](void* c, const char* path, uint32_t attributes, uint64_t size, uint64_t* token) -> uint32_t {
        Node* n;
        uint32_t rc = F(c)->Find(path, &n);
        // Creating never replaces. Only ERROR_FILE_NOT_FOUND, meaning the parent is there and the
        // name is free, lets the call continue.
        if (rc == 0) return ERROR_ACCESS_DENIED;
        if (rc != ERROR_FILE_NOT_FOUND) return rc;
        if (F(c)->Used() + size > F(c)->capacity) return ERROR_DISK_FULL;
        // The initial size is real data: zero bytes that count against the capacity from the
        // start.
        F(c)->Add(path, false, std::string(size, '\0')).attributes = attributes;
        *token = F(c)->nextToken++;
        F(c)->open[*token] = Fake::Key(path);
        return 0;
    };
    p.close = [](void* c, uint64_t token) -> uint32_t {
        // The token goes even when an error is about to be reported, and closeStatus is cleared
        // after one use, so a failing close still ends the open and the next close succeeds.
        F(c)->open.erase(token);
        uint32_t rc = F(c)->closeStatus;
        F(c)->closeStatus = 0;
        return rc;
    };
    p.statOpen = [](void* c, uint64_t token, ProvidedStat* out) -> uint32_t {
        Node* n = F(c)->ByToken(token);
        if (!n) return ERROR_INVALID_HANDLE;
        Fake::Fill(*n, out);
        return 0;
    };
    p.read = [](void* c, uint64_t token, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) -> uint32_t {
        Node* n = F(c)->ByToken(token);
        // Short pieces, so that the services must gather whole transfers.
        *actual = 0;
        // At or past the end the read succeeds with 0 bytes. Returning here also keeps the
        // unsigned subtraction below from wrapping. With pieces of 7, a read of 20 bytes needs
        // three calls: 7, 7 and 6.
        if (offset >= n->data.size()) return 0;
        *actual = uint32_t(std::min<uint64_t>({length, n->data.size() - offset, 7}));
        std::memcpy(buffer, n->data.data() + offset, *actual);
        return 0;
    };
    p.write = [](void* c, uint64_t token, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) -> uint32_t {
        Fake* f = F(c);
        Node* n = f->ByToken(token);
        // The size the file would have afterwards; writing inside the file doesn't make it
        // smaller.
        size_t end = std::max<size_t>(n->data.size(), offset + length);
        // The largest size this file may reach: the capacity less the data of all other files.
        // With 10 bytes free and an empty file, room is 10, so a write of 16 at offset 0 stores 10
        // and returns ERROR_DISK_FULL.
        size_t room = f->capacity - (f->Used() - n->data.size());
        uint32_t rc = 0;
        if (end > room) {
            end = room;
            rc = ERROR_DISK_FULL;
        }
        *actual = end > offset ? uint32_t(std::min<uint64_t>(length, end - offset)) : 0;
        // Grows the file only by what fitted. If the offset lies past the old end, resize fills
        // the gap with zeros.
        if (n->data.size() < offset + *actual) n->data.resize(offset + *actual);
        std::memcpy(n->data.data() + offset, buffer, *actual);
        return rc;
    };
    // Works in both directions: a larger size adds zero bytes.
    p.truncate = [](void* c, uint64_t token, uint64_t size) -> uint32_t {
        F(c)->ByToken(token)->data.resize(size);
        return 0;
    };
    p.setInfo = [](void* c, uint64_t token, uint32_t attributes, int64_t creation, int64_t access, int64_t write) -> uint32_t {
        Node* n = F(c)->ByToken(token);
        n->attributes = attributes;
        // A negative time means leave this one alone, while the attributes above are replaced on
        // each call.
        if (creation >= 0) n->creation = creation;
        if (access >= 0) n->access = access;
        if (write >= 0) n->write = write;
        return 0;
    };
    // Reports success whatever the path, so the errors that DeleteAndMoveErrors expects are found
    // by the services before they call this.
    p.remove = [](void* c, const char* path) -> uint32_t {
        F(c)->nodes.erase(Fake::Key(path));
        return 0;
    };
    p.rename = [](void* c, const char* from, const char* to) -> uint32_t {
        Fake* f = F(c);
        Node* n;
        if (f->Find(to, &n) == 0) return ERROR_ACCESS_DENIED;
        // The new name's parent has to exist; Find's own error is passed on if it doesn't.
        if (uint32_t rc = f->Find(Fake::Parent(to) == "\\" ? "\\" : Fake::Parent(to), &n)) return rc;
        // Copied before the erase, which would destroy the node under a reference. The id, times
        // and attributes go along with the data.
        Node moved = f->nodes[Fake::Key(from)];
        f->nodes.erase(Fake::Key(from));
        f->nodes[Fake::Key(to)] = moved;
        return 0;
    };
    // Copies nothing and only notes the pair of paths, so a case can tell that the service asked
    // for it and with which names. A later call overwrites the note.
    p.copyEas = [](void* c, const char* from, const char* to) -> uint32_t {
        F(c)->easCopied = std::string(from) + ">" + to;
        return 0;
    };
    return p;
}

// An open action joins two choices, one for a name that exists and one for a name that doesn't.
// These are the three pairs the cases use.
constexpr uint32_t kOpenExisting = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr uint32_t kCreateNew = OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr uint32_t kReplace = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr uint32_t kReadWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

// Binds X: and Y: to two separate fake volumes, so that calls within one drive and across two can
// be compared. X: starts with \DIR\Old.txt, and Y: has only its root.
class ProvidedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DriveBinding b;
        b.letter = 'X';
        b.path = "/dev/null";
        platform::BindDrive(b);
        b.letter = 'Y';
        platform::BindDrive(b);
        // The root needs a node of its own: without it, Find would answer ERROR_PATH_NOT_FOUND for
        // a new name directly under it.
        fake_.Add("\\", true);
        fake_.Add("\\DIR", true);
        fake_.Add("\\DIR\\Old.txt", false, "old contents");
        other_.Add("\\", true);
        provider_ = MakeProvider(&fake_);
        otherProvider_ = MakeProvider(&other_);
        // Registered as 'x' and given up as 'X' in TearDown, so each case also relies on letters
        // matching in either case.
        ASSERT_TRUE(platform::RegisterFileProvider('x', &provider_));
        ASSERT_TRUE(platform::RegisterFileProvider('Y', &otherProvider_));
    }
    // Clearing the drives makes C:, which is not bound, current again:
    // relative names are the host's in the next case whatever this one
    // made current.
    void TearDown() override {
        // This is refused while a file is open on the drive, so a case that forgets a DosClose
        // fails here.
        EXPECT_TRUE(platform::UnregisterFileProvider('X'));
        EXPECT_TRUE(platform::UnregisterFileProvider('Y'));
        platform::ClearDrives();
    }
    // Fills in what most cases don't vary: a size of 0, normal attributes and no interest in the
    // action taken.
    uint32_t Open(const char* name, uint32_t flags, uint32_t mode, uint32_t* handle, uint32_t* action = nullptr,
                  uint32_t size = 0, uint32_t attributes = FILE_NORMAL) {
        uint32_t a = 0;
        return DosOpen(name, handle, action ? action : &a, size, attributes, flags, mode, nullptr);
    }
    // Goes past the services to the stored bytes. operator[] adds an empty node for a missing
    // path, so a case that wants to know whether a file is gone must use nodes.count instead.
    std::string Data(const char* path) { return fake_.nodes[Fake::Key(path)].data; }

    Fake fake_, other_;
    FileProvider provider_, otherProvider_;
};

TEST_F(ProvidedDrive, OpenActionsAndErrors) {
    fake_.Add("\\DIR\\RO", false, "x").attributes = FILE_READONLY;
    // A row's action is compared only when its rc is NO_ERROR. The two missing names differ:
    // \DIR\NONE fails because the flags say so, hence ERROR_OPEN_FAILED, while \NODIR\NONE has no
    // directory to be created in, hence ERROR_PATH_NOT_FOUND.
    struct Case {
        const char* name;
        uint32_t flags, mode;
        uint32_t rc, action;
    } cases[] = {
        {"X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY, NO_ERROR, FILE_EXISTED},
        {"x:/dir/old.txt", kOpenExisting, OPEN_ACCESS_READONLY, NO_ERROR, FILE_EXISTED},
        {"X:\\DIR\\OLD.TXT", kCreateNew, OPEN_ACCESS_READONLY, ERROR_OPEN_FAILED, 0},
        {"X:\\DIR\\NONE", kOpenExisting, OPEN_ACCESS_READONLY, ERROR_OPEN_FAILED, 0},
        {"X:\\NODIR\\NONE", kCreateNew, OPEN_ACCESS_READWRITE, ERROR_PATH_NOT_FOUND, 0},
        {"X:\\DIR", kOpenExisting, OPEN_ACCESS_READONLY, ERROR_ACCESS_DENIED, 0},
        {"X:\\DIR\\RO", kOpenExisting, OPEN_ACCESS_READWRITE, ERROR_ACCESS_DENIED, 0},
        {"X:\\DIR\\RO", kOpenExisting, OPEN_ACCESS_READONLY, NO_ERROR, FILE_EXISTED},
        {"X:\\..\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY, ERROR_PATH_NOT_FOUND, 0},
        {"X:\\DIR\\.\\..\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY, NO_ERROR, FILE_EXISTED},
        {"X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY | OPEN_FLAGS_DASD, ERROR_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = 0, action = 0;
        EXPECT_EQ(Open(c.name, c.flags, c.mode, &h, &action), c.rc);
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(action, c.action);
            EXPECT_EQ(DosClose(h), NO_ERROR);
        }
    }
    // A single component of 300 characters is refused for its length, although the flags would
    // allow it to be created.
    std::string tooLong = "X:\\" + std::string(300, 'a');
    uint32_t h = 0;
    EXPECT_EQ(Open(tooLong.c_str(), kCreateNew, OPEN_ACCESS_READWRITE, &h), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(ProvidedDrive, CreateReplaceAndWholeTransfers) {
    uint32_t h = 0, action = 0, n = 0;
    ASSERT_EQ(Open("X:\\DIR\\NEW", kCreateNew, kReadWrite, &h, &action, 5), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_EQ(Data("\\DIR\\NEW"), std::string(5, '\0'));
    // Starts at position 0 and runs past the 5 bytes given at creation, so the file grows to 26.
    ASSERT_EQ(DosWrite(h, "abcdefghijklmnopqrstuvwxyz", 26, &n), NO_ERROR);
    EXPECT_EQ(n, 26u);
    uint64_t size = 0;
    EXPECT_EQ(DosQueryFileSize(h, &size), NO_ERROR);
    EXPECT_EQ(size, 26u);
    ASSERT_EQ(DosClose(h), NO_ERROR);
    // The handle ended with the first close, and a second one must not reach the provider's file
    // again.
    EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);

    // The provider reads in pieces of 7; a read is whole until the end.
    ASSERT_EQ(Open("X:\\DIR\\NEW", kOpenExisting, OPEN_ACCESS_READONLY, &h), NO_ERROR);
    char buf[40] = {};
    ASSERT_EQ(DosRead(h, buf, 20, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "abcdefghijklmnopqrst");
    // Continues where the last read stopped. 20 bytes are asked for and 6 remain, so only the end
    // of the file makes a read short.
    ASSERT_EQ(DosRead(h, buf, 20, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "uvwxyz");
    // The handle was opened for reading only; the fake's write has no such check, so the service
    // must refuse.
    EXPECT_EQ(DosWrite(h, "z", 1, &n), ERROR_ACCESS_DENIED);
    ASSERT_EQ(DosClose(h), NO_ERROR);

    ASSERT_EQ(Open("X:\\DIR\\NEW", kReplace, kReadWrite, &h, &action, 3), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    // Replacing drops the old 26 bytes, and the size given here makes 3 zero bytes, not the first
    // 3 letters.
    EXPECT_EQ(Data("\\DIR\\NEW"), std::string(3, '\0'));
    ASSERT_EQ(DosClose(h), NO_ERROR);

    // A full volume: what fitted is written and counted.
    fake_.capacity = fake_.Used() + 10;
    // The new file is empty and uses no room, so the 10 bytes left are all its own.
    ASSERT_EQ(Open("X:\\FULL", kCreateNew, kReadWrite, &h), NO_ERROR);
    EXPECT_EQ(DosWrite(h, "0123456789abcdef", 16, &n), ERROR_DISK_FULL);
    EXPECT_EQ(n, 10u);
    // A close that could not flush says so.
    fake_.closeStatus = ERROR_WRITE_FAULT;
    // The error is passed on, yet the handle is gone: TearDown could not give up the drive
    // otherwise.
    EXPECT_EQ(DosClose(h), ERROR_WRITE_FAULT);
}

TEST_F(ProvidedDrive, ShareModesHoldAndOpenFilesStay) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, &a), NO_ERROR);
    // The first open denies writing to others, and this one asks for it. The name is spelled
    // differently, so the conflict has to be found by file and not by text.
    EXPECT_EQ(Open("x:\\dir\\old.TXT", kOpenExisting, kReadWrite, &b), ERROR_SHARING_VIOLATION);
    ASSERT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &b), NO_ERROR);
    // An open file can be neither deleted nor moved, even though both handles only read.
    EXPECT_EQ(DosDelete("X:\\DIR\\OLD.TXT"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosMove("X:\\DIR\\OLD.TXT", "X:\\MOVED"), ERROR_SHARING_VIOLATION);
    // The drive stays its provider's while files are open on it.
    EXPECT_FALSE(platform::UnregisterFileProvider('X'));
    EXPECT_EQ(DosClose(a), NO_ERROR);
    EXPECT_EQ(DosClose(b), NO_ERROR);
    // Possible only now that both readers are closed. Denying reads as well shuts out the reader
    // below, which itself denies nothing.
    ASSERT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &a), NO_ERROR);
    EXPECT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &b),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosClose(a), NO_ERROR);
}

TEST_F(ProvidedDrive, DeleteAndMoveErrors) {
    fake_.Add("\\RO", false, "x").attributes = FILE_READONLY;
    EXPECT_EQ(DosDelete("X:\\NONE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosDelete("X:\\NODIR\\NONE"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDelete("X:\\DIR"), ERROR_ACCESS_DENIED);
    // The forced delete doesn't override the read-only attribute either.
    EXPECT_EQ(DosForceDelete("X:\\RO"), ERROR_ACCESS_DENIED);

    EXPECT_EQ(DosMove("X:\\DIR\\OLD.TXT", "Y:\\OLD.TXT"), ERROR_NOT_SAME_DEVICE);
    // A name without a letter belongs to the host here, because the current drive is not a
    // provided one.
    EXPECT_EQ(DosMove("X:\\DIR\\OLD.TXT", "host-file"), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(DosMove("X:\\DIR\\OLD.TXT", "X:\\RO"), ERROR_ACCESS_DENIED);
    // A directory can't be moved into itself; its new parent would be the entry being moved.
    EXPECT_EQ(DosMove("X:\\DIR", "X:\\DIR\\SUB"), ERROR_ACCESS_DENIED);
    // Succeeds only because the refused moves above left the source in its place.
    EXPECT_EQ(DosMove("X:\\DIR\\OLD.TXT", "X:\\NEW.TXT"), NO_ERROR);
    EXPECT_EQ(Data("\\NEW.TXT"), "old contents");
    EXPECT_EQ(DosDelete("X:\\NEW.TXT"), NO_ERROR);
    EXPECT_EQ(fake_.nodes.count("\\NEW.TXT"), 0u);
}

TEST_F(ProvidedDrive, RelativeNamesFollowTheDrivesCurrentDirectory) {
    // The path exists but is a file, which gets the same answer as a name that is missing.
    EXPECT_EQ(DosSetCurrentDir("X:\\DIR\\OLD.TXT"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosSetCurrentDir("X:\\NONE"), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("X:\\dir"), NO_ERROR);
    uint32_t h = 0;
    // "X:NAME" is relative to X's directory, whichever drive is current.
    ASSERT_EQ(Open("X:old.txt", kOpenExisting, OPEN_ACCESS_READONLY, &h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // Disk 24 is X, counting A as 1. From here on, names without a letter go to X: and start from
    // \DIR.
    ASSERT_EQ(DosSetDefaultDisk(24), NO_ERROR);
    ASSERT_EQ(Open("old.txt", kOpenExisting, OPEN_ACCESS_READONLY, &h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // ".." leads from \DIR up to the root, and the name then comes down again.
    ASSERT_EQ(Open("..\\DIR\\OLD.TXT", kOpenExisting, OPEN_ACCESS_READONLY, &h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    ASSERT_EQ(Open("\\dir\\old.txt", kOpenExisting, OPEN_ACCESS_READONLY, &h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
    // Found only if the ".." above moved the current directory to the root; from \DIR this would
    // mean \DIR\DIR\OLD.TXT.
    EXPECT_EQ(DosDelete("DIR\\OLD.TXT"), NO_ERROR);
}

TEST_F(ProvidedDrive, InfoLevelsAndSetInfo) {
    uint32_t h = 0;
    ASSERT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, kReadWrite, &h), NO_ERROR);
    FILESTATUS4 fs{};
    EXPECT_EQ(DosQueryFileInfo(h, 3, &fs, sizeof fs), ERROR_INVALID_LEVEL);
    // This level also returns cbList, so a buffer the size of the smaller structure is refused and
    // not partly filled.
    EXPECT_EQ(DosQueryFileInfo(h, FIL_QUERYEASIZE, &fs, sizeof(FILESTATUS3)), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(DosQueryFileInfo(h, FIL_QUERYEASIZE, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(fs.cbFile, 12u);
    EXPECT_EQ(fs.cbList, 40u);
    EXPECT_EQ(fs.attrFile, 0u);

    // Zero fields keep their times; the attributes are set as given.
    FILESTATUS3 set = fs;
    set.fdateLastAccess.value = set.ftimeLastAccess.value = 0;
    // Day in bits 0 to 4, month from bit 5, years since 1980 from bit 9: 1 + 32 + 10240 = 10273.
    set.fdateCreation.value = uint16_t(1 | (1 << 5) | (20 << 9));   // 1 January 2000
    // Midnight is a zero time, but the date beside it isn't zero, so the creation time is still
    // set.
    set.ftimeCreation.value = 0;
    set.attrFile = FILE_READONLY | FILE_ARCHIVED;
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &set, sizeof set), NO_ERROR);
    const Node& n = fake_.nodes["\\DIR\\OLD.TXT"];
    EXPECT_EQ(n.attributes, uint32_t(FILE_READONLY | FILE_ARCHIVED));
    EXPECT_EQ(n.access, 1000000000);
    tm t{};
    time_t c = time_t(n.creation);
    // Packed dates are in local time, so the stored seconds are turned back the same way; tm_year
    // counts from 1900, which makes 2000 read as 100.
    localtime_r(&c, &t);
    EXPECT_EQ(t.tm_year, 100);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // The read-only attribute set through the handle applies to the next open that wants to write.
    EXPECT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, kReadWrite, &h), ERROR_ACCESS_DENIED);
}

TEST_F(ProvidedDrive, CopyBetweenHostAndDrives) {
    char tmpl[] = "provXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string host = std::string(tmpl) + "/in";
    std::ofstream(host) << "from the host";

    ASSERT_EQ(DosCopy(host.c_str(), "X:\\DIR\\IN", 0), NO_ERROR);
    EXPECT_EQ(Data("\\DIR\\IN"), "from the host");
    // Without DCPY_EXISTING an existing target is refused, and the check below shows that it
    // wasn't emptied first.
    EXPECT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "X:\\DIR\\IN", 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Data("\\DIR\\IN"), "from the host");
    ASSERT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "X:\\DIR\\IN", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(Data("\\DIR\\IN"), "old contents");
    EXPECT_EQ(fake_.nodes["\\DIR\\IN"].write, 1000000000);   // the source's time
    // A file can't be copied onto itself; replacing the target would destroy the source.
    EXPECT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "X:\\DIR\\OLD.TXT", DCPY_EXISTING), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosCopy("X:\\NONE", "X:\\DIR\\IN", DCPY_EXISTING), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "Y:\\COPY", 0), NO_ERROR);
    EXPECT_EQ(other_.nodes["\\COPY"].data, "old contents");
    std::string out = std::string(tmpl) + "/out";
    ASSERT_EQ(DosCopy("Y:\\COPY", out.c_str(), 0), NO_ERROR);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The time set by Add on X: has passed through Y: and reached the host file, so both copies
    // carried it.
    EXPECT_EQ(st.st_mtime, 1000000000);

    // Extended attributes go along within a drive; across drives a caller
    // that asks to be told hears that they cannot.
    EXPECT_EQ(fake_.easCopied, "\\DIR\\OLD.TXT>\\DIR\\IN");
    // Refused before a target is left on Y:, as the count below shows. The earlier copy to Y:
    // without this flag went through.
    EXPECT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "Y:\\EAS", DCPY_FAILEAS), ERROR_EAS_NOT_SUPPORTED);
    EXPECT_EQ(other_.nodes.count("\\EAS"), 0u);

    // A copy that does not fit leaves no partial target behind.
    other_.capacity = other_.Used() + 4;
    // The source has 12 bytes and only 4 are free, so the copy fails partway and has to remove
    // what it made.
    EXPECT_EQ(DosCopy("X:\\DIR\\OLD.TXT", "Y:\\PART", 0), ERROR_DISK_FULL);
    EXPECT_EQ(other_.nodes.count("\\PART"), 0u);

    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Packed times count in steps of two seconds: a copy between provided
// drives, and times queried and set back, keep an odd second as it is.
TEST_F(ProvidedDrive, OddSecondsSurviveCopiesAndSettingBack) {
    // Stays valid while the copies add nodes to the same map. The three odd times differ, so
    // fields that got swapped would show up as well.
    Node& src = fake_.nodes["\\DIR\\OLD.TXT"];
    src.creation = 1000000001;
    src.access = 1000000003;
    src.write = 1000000005;
    for (const char* to : {"X:\\DIR\\ODD", "Y:\\ODD"}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(DosCopy("X:\\DIR\\OLD.TXT", to, 0), NO_ERROR);
        const Node& n = to[0] == 'X' ? fake_.nodes["\\DIR\\ODD"] : other_.nodes["\\ODD"];
        EXPECT_EQ(n.creation, 1000000001);
        EXPECT_EQ(n.access, 1000000003);
        EXPECT_EQ(n.write, 1000000005);
    }
    uint32_t h = 0;
    ASSERT_EQ(Open("X:\\DIR\\ODD", kOpenExisting, kReadWrite, &h), NO_ERROR);
    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryFileInfo(h, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    // Nothing was changed since the query, so the service must see that each packed time still
    // matches the stored one and leave the exact seconds alone.
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    const Node& n = fake_.nodes["\\DIR\\ODD"];
    EXPECT_EQ(n.creation, 1000000001);
    EXPECT_EQ(n.access, 1000000003);
    EXPECT_EQ(n.write, 1000000005);
    // A time that differs is set as given, to its two-second step.
    src.write = 1000000101;
    FILESTATUS3 other{};
    uint32_t hs = 0;
    // Lets the service pack the new time, so the case needn't work out date and time fields
    // itself.
    ASSERT_EQ(Open("X:\\DIR\\OLD.TXT", kOpenExisting, kReadWrite, &hs), NO_ERROR);
    ASSERT_EQ(DosQueryFileInfo(hs, FIL_STANDARD, &other, sizeof other), NO_ERROR);
    EXPECT_EQ(DosClose(hs), NO_ERROR);
    fs.fdateLastWrite = other.fdateLastWrite;
    fs.ftimeLastWrite = other.ftimeLastWrite;
    // Only the last write differs now. 1000000101 was packed down to 1000000100 and is stored like
    // that, while the access time still matches and keeps its odd second.
    ASSERT_EQ(DosSetFileInfo(h, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(n.write, 1000000100);
    EXPECT_EQ(n.access, 1000000003);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// Uses no fixture and doesn't bind Q:, so registering a provider doesn't depend on BindDrive.
TEST(ProvidedDrives, RegistrationIsRefusedWhereItWouldMixDrives) {
    Fake fake;
    fake.Add("\\", true);
    FileProvider p = MakeProvider(&fake);
    EXPECT_FALSE(platform::RegisterFileProvider('1', &p));
    EXPECT_FALSE(platform::RegisterFileProvider('Q', nullptr));
    ASSERT_TRUE(platform::RegisterFileProvider('Q', &p));
    // A letter that is taken is refused even for the same provider, and 'q' counts as 'Q'.
    EXPECT_FALSE(platform::RegisterFileProvider('q', &p));
    EXPECT_EQ(platform::FindFileProvider('q'), &p);
    EXPECT_TRUE(platform::UnregisterFileProvider('Q'));
    // A second removal reports false, so callers can tell that nothing was registered.
    EXPECT_FALSE(platform::UnregisterFileProvider('Q'));
    EXPECT_EQ(platform::FindFileProvider('Q'), nullptr);
    // Without a provider the name is the host's again ("Q:" is no host path here).
    uint32_t h = 0, a = 0;
    EXPECT_NE(DosOpen("Q:\\X", &h, &a, 0, 0, kOpenExisting, OPEN_ACCESS_READONLY, nullptr), NO_ERROR);
}

}  // namespace
