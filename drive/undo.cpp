// Undo files: recording the old contents of written sectors, reading the
// file back and putting the sectors back.
//
// The file: an 16-byte head ("HPFSUNDO", version, 0), then records, each
//   type (32 bits), payload length (32 bits), payload, CRC-32 of all before it
// little-endian. Records: the start of a run (where its sectors belong and
// the boot record's hash), saved sectors (first sector, count, contents),
// the hash of a boot record about to be written, the end of a run. A
// record is appended whole and made durable before the write it covers.
#include "drive/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <map>
#include <set>

#include "drive/drive_facts.h"
#include "drive/ruddock.h"
#include "drive/state.h"
#include "drive/trace.h"
#include "drive/undo_recorder.h"
#include "platform/doscalls.h"
#include "platform/drivetable.h"

namespace ruddock {
namespace {

constexpr char kMagic[8] = {'H', 'P', 'F', 'S', 'U', 'N', 'D', 'O'};
constexpr size_t kHeadBytes = 16;

enum RecordType : uint32_t {
    kRunStart = 1,
    kSectors = 2,
    kBootWritten = 3,
    kRunEnd = 4,
};

constexpr uint32_t kMaxSectorsPerRecord = 256;
constexpr uint32_t kSectorsHead = 16;           // first (64), count (32), 0 (32)
constexpr uint32_t kRunStartFixed = 48;         // the fields before the path
constexpr uint32_t kMaxPath = 4096;
constexpr uint32_t kMaxPayload = kSectorsHead + kMaxSectorsPerRecord * hpfs::kSectorSize;
// The end of a run lists every sector it wrote with the hash of what it
// left there: 16 bytes a sector, for a volume's every sector at most.
constexpr uint32_t kMaxEndPayload = 4 + 16u * 0x7FFFFFF;

thread_local char lastFailure[768];

void SetFailure(const std::string& why) { std::snprintf(lastFailure, sizeof lastFailure, "%s", why.c_str()); }

uint32_t Failed(uint32_t code, const std::string& why) {
    SetFailure(why);
    return code;
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}
void Put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

uint32_t Crc(const void* data, size_t length) {
    return uint32_t(crc32(0L, static_cast<const Bytef*>(data), uInt(length)));
}

// A whole record, ready to append.
std::string Record(uint32_t type, const std::string& payload) {
    std::string r;
    Put32(r, type);
    Put32(r, uint32_t(payload.size()));
    r += payload;
    Put32(r, Crc(r.data(), r.size()));
    return r;
}

std::string RunStartPayload(const UndoVolume& v, uint64_t bootCheck, uint64_t time) {
    std::string p;
    Put32(p, v.sectorSize);
    Put32(p, uint32_t(v.boundPartition));
    Put32(p, uint32_t(v.partition));
    Put32(p, 0);
    Put64(p, v.volumeStart);
    Put64(p, v.volumeSectors);
    Put64(p, bootCheck);
    Put64(p, time);
    Put32(p, uint32_t(v.path.size()));
    Put32(p, 0);
    p += v.path;
    return p;
}

UndoVolume VolumeOf(const RuddockState* st) {
    UndoVolume v;
    v.path = st->binding.path;
    v.boundPartition = st->binding.partition;
    v.partition = st->partition;
    v.volumeStart = st->volumeStart;
    v.volumeSectors = st->volumeSectors;
    v.sectorSize = hpfs::kSectorSize;
    return v;
}

// The same place on the same medium; the path may have been spelt another way.
bool SamePlace(const UndoVolume& a, const UndoVolume& b) {
    return a.partition == b.partition && a.volumeStart == b.volumeStart && a.volumeSectors == b.volumeSectors &&
           a.sectorSize == b.sectorSize;
}

std::string Describe(const UndoVolume& v) {
    std::string s = v.path;
    if (v.partition) s += " partition " + std::to_string(v.partition);
    s += " (sectors " + std::to_string(v.volumeStart) + " to " + std::to_string(v.volumeStart + v.volumeSectors) + ")";
    return s;
}

// Where a run's saved sectors lie in the file.
struct SavedSpan {
    size_t run = 0;
    int64_t first = 0;
    uint32_t count = 0;
    uint64_t offset = 0;   // of the contents in the file
};

// What an ended run left in the sectors it wrote.
struct RunLeft {
    size_t run = 0;
    std::vector<std::pair<int64_t, uint64_t>> sectors;  // sector, hash of its contents
};

struct ParsedFile {
    UndoFileInfo info;
    std::vector<SavedSpan> spans;
    std::vector<RunLeft> left;
};

// n bytes from `at`, through short reads and interruptions; false at an
// error or at the end of the file.
bool ReadFully(int fd, uint64_t at, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n) {
        ssize_t got = ::pread(fd, p, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        at += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

// Whether a whole record (of a known type and a length it may have, that
// passes its check) starts anywhere in [from, size). Only asked after a
// record failed; a rest too long to search counts as one that holds one.
bool WholeRecordFollows(int fd, uint64_t from, uint64_t size) {
    if (from >= size) return false;
    constexpr uint64_t kMaxSearch = 256ull << 20;
    if (size - from > kMaxSearch) return true;
    std::vector<uint8_t> rest(size_t(size - from));
    if (!ReadFully(fd, from, rest.data(), rest.size())) return true;
    for (size_t p = 0; p + 12 <= rest.size(); ++p) {
        const uint32_t type = Get32(&rest[p]), length = Get32(&rest[p + 4]);
        bool plausible = (type == kRunEnd && (length == 0 || (length >= 4 && (length - 4) % 16 == 0 && length <= kMaxPayload))) || (type == kBootWritten && length == 8) ||
                         (type == kRunStart && length >= kRunStartFixed + 8 && length <= kRunStartFixed + 8 + kMaxPath) ||
                         (type == kSectors && length > kSectorsHead && length <= kMaxPayload &&
                          (length - kSectorsHead) % hpfs::kSectorSize == 0);
        if (!plausible || rest.size() - p - 12 < length) continue;
        if (Crc(&rest[p], 8 + length) == Get32(&rest[p + 8 + length])) return true;
    }
    return false;
}

// Reads and checks the whole file. Only the index is kept; contents are
// read again when they are needed.
uint32_t Parse(int fd, const std::string& file, ParsedFile* out, std::string* why) {
    *out = ParsedFile{};
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) {
        *why = "cannot read " + file + ": " + std::strerror(errno);
        return ERROR_READ_FAULT;
    }
    const uint64_t size = uint64_t(sb.st_size);
    auto readAt = [&](uint64_t at, void* buf, size_t n) { return ReadFully(fd, at, buf, n); };
    uint8_t head[kHeadBytes];
    if (size < kHeadBytes || !readAt(0, head, kHeadBytes) || std::memcmp(head, kMagic, 8) != 0) {
        *why = file + " is not an undo file";
        return ERROR_CRC;
    }
    if (Get32(head + 8) != kUndoVersion) {
        *why = file + " is an undo file of version " + std::to_string(Get32(head + 8)) + ", not " +
               std::to_string(kUndoVersion);
        return ERROR_CRC;
    }
    uint64_t at = kHeadBytes;
    std::vector<uint8_t> buf;
    auto damaged = [&](const std::string& what) {
        *why = file + " is damaged at byte " + std::to_string(at) + ": " + what;
        return ERROR_CRC;
    };
    // A record that fails its check is the end of a run cut short (the
    // writer stopped while appending it; the file system may have padded
    // it with zeros) when no whole record follows it; else the file is
    // damaged.
    auto tornOrDamaged = [&](const char* what) -> uint32_t {
        if (WholeRecordFollows(fd, at + 1, size)) return damaged(what);
        out->info.tornTail = true;
        return 0;
    };
    while (at < size) {
        uint8_t rh[8];
        if (size - at < 12 || !readAt(at, rh, 8)) {
            if (uint32_t rc = tornOrDamaged("a record is cut short")) return rc;
            break;
        }
        const uint32_t type = Get32(rh), length = Get32(rh + 4);
        if (length > (type == kRunEnd ? kMaxEndPayload : kMaxPayload + kMaxPath) || size - at - 12 < length) {
            if (uint32_t rc = tornOrDamaged("a record's length is wrong")) return rc;
            break;
        }
        buf.resize(8 + size_t(length) + 4);
        if (!readAt(at, buf.data(), buf.size())) {
            *why = "cannot read " + file + ": " + std::strerror(errno);
            return ERROR_READ_FAULT;
        }
        if (Crc(buf.data(), 8 + length) != Get32(buf.data() + 8 + length)) {
            if (uint32_t rc = tornOrDamaged("a record fails its check")) return rc;
            break;
        }
        const uint8_t* p = buf.data() + 8;
        auto& runs = out->info.runs;
        switch (type) {
        case kRunStart: {
            if (length < kRunStartFixed) return damaged("a run's start is too short");
            UndoRun run;
            run.volume.sectorSize = Get32(p);
            run.volume.boundPartition = int(Get32(p + 4));
            run.volume.partition = int(Get32(p + 8));
            run.volume.volumeStart = Get64(p + 16);
            run.volume.volumeSectors = Get64(p + 24);
            run.bootCheck = Get64(p + 32);
            run.startTime = Get64(p + 40);
            uint32_t pathLength = length >= kRunStartFixed + 8 ? Get32(p + 48) : 0;
            if (length != kRunStartFixed + 8 + pathLength || pathLength > kMaxPath)
                return damaged("a run's start has a wrong length");
            run.volume.path.assign(reinterpret_cast<const char*>(p + 56), pathLength);
            if (run.volume.sectorSize != hpfs::kSectorSize)
                return damaged("sectors of " + std::to_string(run.volume.sectorSize) + " bytes");
            if (!runs.empty() && !SamePlace(runs.front().volume, run.volume))
                return damaged("its runs name different volumes");
            runs.push_back(run);
            break;
        }
        case kSectors: {
            if (runs.empty()) return damaged("saved sectors before the start of a run");
            if (length < kSectorsHead) return damaged("a sector record is too short");
            const int64_t first = int64_t(Get64(p));
            const uint32_t count = Get32(p + 8);
            const UndoVolume& v = runs.back().volume;
            if (count == 0 || count > kMaxSectorsPerRecord || length != kSectorsHead + count * v.sectorSize)
                return damaged("a sector record has a wrong length");
            if (first < -int64_t(0x80000000LL) || first + int64_t(count) > int64_t(v.volumeSectors))
                return damaged("saved sectors lie outside the volume");
            out->spans.push_back({runs.size() - 1, first, count, at + 8 + kSectorsHead});
            runs.back().sectors += count;
            break;
        }
        case kBootWritten:
            if (runs.empty() || length != 8) return damaged("a misplaced boot record check");
            runs.back().bootWritten.push_back(Get64(p));
            break;
        case kRunEnd: {
            // An end without its list (the first form of the file) says
            // only that the run ended.
            if (runs.empty() || (length != 0 && (length < 4 || (length - 4) % 16 != 0 || Get32(p) != (length - 4) / 16)))
                return damaged("a misplaced end of a run");
            if (length == 0) {
                runs.back().ended = true;
                break;
            }
            runs.back().ended = true;
            auto& left = out->left.emplace_back();
            left.run = runs.size() - 1;
            for (uint32_t i = 0, n = Get32(p); i < n; ++i)
                left.sectors.emplace_back(int64_t(Get64(p + 4 + 16 * i)), Get64(p + 12 + 16 * i));
            break;
        }
        default:
            return damaged("a record of unknown type " + std::to_string(type));
        }
        at += buf.size();
    }
    out->info.validBytes = at;
    return 0;
}

uint32_t OpenAndParse(const std::string& file, ParsedFile* parsed, std::string* why, int* fdOut) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        *why = "cannot open " + file + ": " + std::strerror(e);
        return e == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_READ_FAULT;
    }
    uint32_t rc = Parse(fd, file, parsed, why);
    if (rc || !fdOut) {
        ::close(fd);
    } else {
        *fdOut = fd;
    }
    return rc;
}

bool WriteAll(int fd, const std::string& bytes, uint64_t at, int* error) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n) {
        ssize_t w = ::pwrite(fd, p, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *error = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        at += uint64_t(w);
        n -= size_t(w);
    }
    return true;
}

uint32_t WriteStatus(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

// Makes the directory entry of a new file durable.
void SyncDirectoryOf(const std::string& file) {
    std::string dir = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
    if (dir.empty()) dir = "/";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && (S_ISREG(sa.st_mode) || S_ISBLK(sa.st_mode)) &&
           (!S_ISBLK(sa.st_mode) || sa.st_rdev == sb.st_rdev);
}

// Reads volume sector 0 through the state's medium: false when it cannot.
bool ReadBootSector(RuddockState* st, uint8_t* sector) {
    if (!st->medium || st->volumeSectors == 0) return false;
    return st->medium->Read(st->volumeStart * hpfs::kSectorSize, sector, hpfs::kSectorSize) == IoStatus::Ok;
}

}  // namespace

// One run being recorded.
class UndoLog {
public:
    UndoLog(int fd, std::string file, uint64_t end) : fd_(fd), file_(std::move(file)), end_(end) {}
    ~UndoLog() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Appends records and makes them durable; on failure the file is cut
    // back to its last whole record and the run is spent.
    uint32_t Append(const std::string& records) {
        if (broken_) return Failed(ERROR_WRITE_FAULT, "the undo file " + file_ + " failed earlier in this run (" +
                                                      brokenWhy_ + "); nothing more is written to the volume");
        int e = 0;
        if (!WriteAll(fd_, records, end_, &e) || ::fdatasync(fd_) != 0) {
            if (!e) e = errno;
            if (::ftruncate(fd_, off_t(end_)) == 0) ::fdatasync(fd_);
            broken_ = true;
            brokenWhy_ = std::strerror(e);
            return Failed(WriteStatus(e), "cannot write the undo file " + file_ + ": " + std::strerror(e) +
                                              "; the write it should have covered was not done");
        }
        end_ += records.size();
        return 0;
    }

    uint32_t Save(RuddockState* st, int64_t first, int64_t end, const uint8_t* data, const UndoReader& read) {
        std::string records;
        std::vector<uint8_t> old;
        for (int64_t s = first; s < end;) {
            if (saved_.count(s)) {
                ++s;
                continue;
            }
            // A stretch of sectors not saved yet, up to one record's worth.
            int64_t stop = s;
            while (stop < end && stop - s < kMaxSectorsPerRecord && !saved_.count(stop)) ++stop;
            const uint64_t n = uint64_t(stop - s);
            old.resize(n * hpfs::kSectorSize);
            if (uint32_t rc = read(s, n, old.data())) {
                return Failed(rc, "sector " + std::to_string(s) + " cannot be read to be saved in the undo file (" +
                                      std::to_string(rc) + "); it is not written");
            }
            std::string payload;
            Put64(payload, uint64_t(s));
            Put32(payload, uint32_t(n));
            Put32(payload, 0);
            payload.append(reinterpret_cast<const char*>(old.data()), old.size());
            records += Record(kSectors, payload);
            s = stop;
        }
        if (data)
            for (int64_t k = first; k < end; ++k)
                written_[k] = UndoHash(data + uint64_t(k - first) * hpfs::kSectorSize, hpfs::kSectorSize);
        if (first <= 0 && end > 0 && data) {
            std::string h;
            Put64(h, UndoHash(data + uint64_t(-first) * hpfs::kSectorSize, hpfs::kSectorSize));
            records += Record(kBootWritten, h);
        }
        (void)st;
        if (records.empty()) return 0;
        if (uint32_t rc = Append(records)) return rc;
        for (int64_t s = first; s < end; ++s) saved_.insert(s);
        return 0;
    }

    // The end record: what the run left in every sector it wrote, so that
    // putting the run back can tell a sector changed since.
    uint32_t End() {
        if (broken_) return ERROR_WRITE_FAULT;
        std::string payload;
        Put32(payload, uint32_t(written_.size()));
        for (const auto& [sector, hash] : written_) {
            Put64(payload, uint64_t(sector));
            Put64(payload, hash);
        }
        return Append(Record(kRunEnd, payload));
    }

private:
    int fd_;
    std::string file_;
    uint64_t end_;
    bool broken_ = false;
    std::string brokenWhy_;   // why it failed, for the refusals after
    std::set<int64_t> saved_;
    std::map<int64_t, uint64_t> written_;  // hash of the last contents written
};

uint64_t UndoHash(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

const char* LastUndoFailure() { return lastFailure; }

uint32_t ReadUndoFile(const std::string& file, UndoFileInfo* info, std::string* why) {
    ParsedFile parsed;
    std::string reason;
    uint32_t rc = OpenAndParse(file, &parsed, &reason, nullptr);
    if (why) *why = reason;
    if (info) *info = parsed.info;
    return rc;
}

bool UndoRecording(DriveRecord* drive) {
    RuddockState* st = StateOf(drive);
    return st && st->undo;
}

uint32_t SaveBeforeWrite(RuddockState* st, int64_t first, int64_t end, const uint8_t* data, const UndoReader& read) {
    if (!st->undo || end <= first) return 0;
    return st->undo->Save(st, first, end, data, read);
}

uint32_t EndRecording(RuddockState* st) {
    if (!st || !st->undo) return 0;
    uint32_t rc = st->undo->End();
    st->undo.reset();
    return rc;
}

uint32_t StopUndo(DriveRecord* drive) { return EndRecording(StateOf(drive)); }

uint32_t StartUndo(DriveRecord* drive, const std::string& file) {
    lastFailure[0] = '\0';
    RuddockState* st = StateOf(drive);
    if (!st) return Failed(ERROR_INVALID_HANDLE, "the drive is not open");
    if (st->undo) return Failed(ERROR_INVALID_PARAMETER, "the drive records into an undo file already");
    if (!st->medium || !st->writable) return Failed(ERROR_WRITE_PROTECT, "the drive is not open for writing");
    if (file.empty()) return Failed(ERROR_INVALID_PARAMETER, "no undo file named");
    // Nothing of a dry run reaches the volume: there is nothing to undo.
    if (st->binding.writesInMemory) return 0;

    const UndoVolume here = VolumeOf(st);
    uint8_t boot[hpfs::kSectorSize] = {};
    if (!ReadBootSector(st, boot)) return Failed(ERROR_CRC, "the boot record of " + here.path + " cannot be read");
    const uint64_t bootHash = UndoHash(boot, sizeof boot);

    bool created = false;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        created = fd >= 0;
    }
    if (fd < 0) {
        int e = errno;
        return Failed(e == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT,
                      "cannot open the undo file " + file + ": " + std::strerror(e));
    }
    auto closeFail = [&](uint32_t code, const std::string& why) {
        ::close(fd);
        if (created) ::unlink(file.c_str());
        return Failed(code, why);
    };
    if (SameFile(fd, st->medium->LockFd()) || SameFile(fd, st->identityFd) || (st->disk && SameFile(fd, st->disk->LockFd())))
        return closeFail(ERROR_INVALID_PARAMETER, "the undo file " + file + " is the volume itself");
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))
        return closeFail(ERROR_INVALID_PARAMETER, "the undo file " + file + " is not a regular file");

    uint64_t end = 0;
    std::string head;
    if (sb.st_size == 0) {
        head.assign(kMagic, sizeof kMagic);
        Put32(head, kUndoVersion);
        Put32(head, 0);
    } else {
        ParsedFile parsed;
        std::string why;
        if (uint32_t rc = Parse(fd, file, &parsed, &why)) return closeFail(rc, why);
        const auto& runs = parsed.info.runs;
        if (!runs.empty()) {
            const UndoRun& newest = runs.back();
            if (!SamePlace(newest.volume, here))
                return closeFail(ERROR_NOT_SAME_DEVICE, "the undo file " + file + " belongs to " +
                                                            Describe(newest.volume) + ", not to " + Describe(here));
            bool known = newest.bootCheck == bootHash ||
                         std::find(newest.bootWritten.begin(), newest.bootWritten.end(), bootHash) !=
                             newest.bootWritten.end();
            if (!known)
                return closeFail(ERROR_NOT_SAME_DEVICE, "the undo file " + file + " belongs to " +
                                                            Describe(newest.volume) +
                                                            " as it was, and its boot record has changed since");
        }
        // A record torn by a run that stopped short is cut off, so the
        // new run follows whole records.
        end = parsed.info.validBytes;
        if (parsed.info.tornTail && ::ftruncate(fd, off_t(end)) != 0)
            return closeFail(ERROR_WRITE_FAULT, "cannot cut the torn end off the undo file " + file);
    }

    auto log = std::make_shared<UndoLog>(fd, file, end);
    std::string records = head + Record(kRunStart, RunStartPayload(here, bootHash, uint64_t(std::time(nullptr))));
    // The head is no record: it goes in with the run's start, at offset 0.
    if (uint32_t rc = log->Append(records)) {
        if (created) ::unlink(file.c_str());
        return rc;
    }
    if (created) SyncDirectoryOf(file);
    st->undo = log;
    TraceLine(drive, kDebugStructures, "undo file %s: recording\n", file.c_str());
    return 0;
}

uint32_t ApplyUndo(DriveRecord* drive, const std::string& file, UndoReport* report) {
    UndoReport local;
    UndoReport& r = report ? *report : local;
    r = UndoReport{};
    lastFailure[0] = '\0';
    auto refuse = [&](uint32_t code, const std::string& why) {
        r.refused = why;
        return Failed(code, why);
    };
    RuddockState* st = StateOf(drive);
    if (!st) return refuse(ERROR_INVALID_HANDLE, "the drive is not open");
    if (st->undo) return refuse(ERROR_INVALID_PARAMETER, "the drive records into an undo file itself");
    if (!st->medium || !st->writable) return refuse(ERROR_WRITE_PROTECT, "the drive is not open for writing");

    ParsedFile parsed;
    std::string why;
    int fd = -1;
    if (uint32_t rc = OpenAndParse(file, &parsed, &why, &fd)) return refuse(rc, why);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    const auto& runs = parsed.info.runs;
    r.runs = runs.size();
    for (const auto& s : parsed.spans) r.sectors += s.count;
    const UndoVolume here = VolumeOf(st);
    for (const auto& run : runs)
        if (!SamePlace(run.volume, here))
            return refuse(ERROR_NOT_SAME_DEVICE, file + " belongs to " + Describe(run.volume) + ", not to " + Describe(here));

    auto readCopy = [&](const SavedSpan& s, uint32_t k, uint8_t* out) {
        return ReadFully(fd, s.offset + uint64_t(k) * hpfs::kSectorSize, out, hpfs::kSectorSize);
    };

    // The boot record the volume must have now, run by run from the
    // newest: one the run began with or wrote; before that run, the one
    // it saved (or the same, when it did not write it).
    uint8_t boot[hpfs::kSectorSize];
    if (!ReadBootSector(st, boot)) return refuse(ERROR_CRC, "the boot record of " + here.path + " cannot be read");
    uint64_t expect = UndoHash(boot, sizeof boot);
    for (size_t i = runs.size(); i-- > 0;) {
        const UndoRun& run = runs[i];
        bool known = run.bootCheck == expect ||
                     std::find(run.bootWritten.begin(), run.bootWritten.end(), expect) != run.bootWritten.end();
        if (!known)
            return refuse(ERROR_NOT_SAME_DEVICE,
                          "the boot record of " + here.path + " is not the one the undo file " + file +
                              " left (run " + std::to_string(i + 1) +
                              "): another volume, one changed since without an undo file, or one this file was applied to already");
        for (const auto& s : parsed.spans) {
            if (s.run != i || s.first > 0 || s.first + s.count <= 0) continue;
            if (!readCopy(s, uint32_t(-s.first), boot)) return refuse(ERROR_READ_FAULT, "cannot read " + file);
            expect = UndoHash(boot, sizeof boot);
            break;
        }
    }

    // Every sector an ended run wrote must hold what the run left there,
    // or still what it held before (a write that failed): anything else
    // was written since by someone who kept no undo file, and putting the
    // older contents back would tear the volume. The check goes from the
    // newest run down, over the volume as the newer runs would leave it.
    {
        struct Copy {
            const SavedSpan* span;
            uint32_t k;
        };
        std::map<int64_t, Copy> virtualCopy;  // contents after the newer runs went back
        uint8_t now[hpfs::kSectorSize], copy[hpfs::kSectorSize];
        for (size_t i = runs.size(); i-- > 0;) {
            std::map<int64_t, Copy> own;  // this run's copy of each sector it saved
            for (const auto& sp : parsed.spans) {
                if (sp.run != i) continue;
                for (uint32_t k = 0; k < sp.count; ++k) own.emplace(sp.first + k, Copy{&sp, k});
            }
            for (const auto& left : parsed.left) {
                if (left.run != i) continue;
                for (const auto& [sector, hash] : left.sectors) {
                    bool read = false;
                    if (auto v = virtualCopy.find(sector); v != virtualCopy.end()) {
                        read = readCopy(*v->second.span, v->second.k, now);
                    } else {
                        int32_t at = int32_t(sector);
                        read = SectorIO(drive, &at, now, 1, kSectorRead) == 0;
                    }
                    if (!read) return refuse(ERROR_CRC, "sector " + std::to_string(sector) + " cannot be read");
                    const uint64_t h = UndoHash(now, sizeof now);
                    bool unchanged = h == hash;
                    if (!unchanged) {
                        auto o = own.find(sector);
                        unchanged = o != own.end() && readCopy(*o->second.span, o->second.k, copy) &&
                                    UndoHash(copy, sizeof copy) == h;
                    }
                    if (!unchanged)
                        return refuse(ERROR_NOT_SAME_DEVICE,
                                      "sector " + std::to_string(sector) + " of " + here.path +
                                          " is not what run " + std::to_string(i + 1) + " of the undo file " + file +
                                          " left there: it was changed since by a program that kept no undo file "
                                          "(or this file was applied already)");
                }
            }
            for (const auto& [sector, c] : own) virtualCopy[sector] = c;
        }
    }

    // Last saved first.
    uint32_t first = 0;
    uint8_t sector[hpfs::kSectorSize];
    for (size_t k = parsed.spans.size(); k-- > 0;) {
        const SavedSpan& s = parsed.spans[k];
        for (uint32_t j = s.count; j-- > 0;) {
            const int64_t n = s.first + j;
            uint32_t rc = 0;
            if (!readCopy(s, j, sector)) {
                rc = ERROR_READ_FAULT;
            } else {
                int32_t at = int32_t(n);
                rc = SectorIO(drive, &at, sector, 1, kSectorWrite);
            }
            if (rc) {
                r.failures.push_back("sector " + std::to_string(n) + ": " +
                                     (rc == ERROR_READ_FAULT ? std::string("its copy cannot be read from the undo file")
                                                             : "cannot be written (" + std::to_string(rc) + ")"));
                if (!first) first = rc;
            } else {
                ++r.restored;
            }
        }
    }
    if (uint32_t rc = FlushWritten(st)) {
        r.failures.push_back("the restored sectors could not be flushed to " + here.path + " (" + std::to_string(rc) + ")");
        if (!first) first = ERROR_WRITE_FAULT;
    }
    if (first) SetFailure(r.failures.front());
    return first;
}

uint32_t ApplyUndoFile(const std::string& file, const std::string& image, char letter, UndoReport* report) {
    UndoReport local;
    UndoReport& r = report ? *report : local;
    r = UndoReport{};
    UndoFileInfo info;
    std::string why;
    if (uint32_t rc = ReadUndoFile(file, &info, &why)) {
        r.refused = why;
        return Failed(rc, why);
    }
    if (info.runs.empty()) return 0;  // a run that saved nothing: nothing to put back
    platform::DriveBinding binding;
    binding.letter = letter;
    binding.path = image.empty() ? info.runs.back().volume.path : image;
    binding.partition = info.runs.back().volume.boundPartition;
    platform::BindDrive(binding);
    auto drive = std::make_unique<DriveRecord>();
    ClearDriveRecord(drive.get());
    drive->letter = letter;
    drive->openMode = kOpenModeExclusive;
    if (uint32_t rc = OpenDrive(drive.get())) {
        r.refused = LastOpenFailure();
        return Failed(rc, r.refused);
    }
    if (uint32_t rc = LockDrive(drive.get())) {
        r.refused = LastLockFailure();
        if (r.refused.empty()) r.refused = binding.path + " is in use";
        CloseDrive(drive.get());
        return Failed(rc, r.refused);
    }
    uint32_t rc = ApplyUndo(drive.get(), file, &r);
    uint32_t unlocked = UnlockDrive(drive.get());
    uint32_t closed = CloseDrive(drive.get());
    if (!rc && r.refused.empty() && (unlocked || closed)) {
        r.failures.push_back("the restored sectors could not be flushed to " + binding.path);
        rc = ERROR_WRITE_FAULT;
    }
    return rc;
}

}  // namespace ruddock
