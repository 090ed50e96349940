// The front ends' Volume over the file system engine: names converted
// between UTF-8 and the volume's code page, everything else handed on.
#include "fsglue/engine_volume.h"

#include "drive/undo.h"
#include "engine/engine.h"
#include "codepage/volume_names.h"
#include "platform/doscalls.h"

namespace fsglue {
namespace {

// Leaves the name unset, as it needs the volume's code page: Stat fills it in afterwards, List
// puts it beside the Attr in the Entry, and StatOpen gives none.
Attr From(const engine::Stat& s) {
    Attr a;
    a.id = s.fnode;
    a.directory = s.directory;
    a.size = s.size;
    a.allocated = s.allocated;
    a.attributes = s.attributes;
    a.creation = s.creation;
    a.access = s.access;
    a.write = s.write;
    // The list of an open file's extended attributes in the system's form
    // is 4 bytes when there are none; otherwise it is taken as the stored
    // list plus those 4: the same figure for two files with the same
    // attributes, which is what callers compare.
    a.eaSize = 4 + s.eaSize;
    return a;
}

// Owns the mounted engine volume. A call that takes a path converts it through Path first and
// stops there if that fails; a call on a handle goes straight to the engine. Zero is success
// throughout, so a status tested in an if is a failure to hand back.
class EngineVolume final : public Volume {
public:
    // The names are loaded through v_, because the parameter v is already empty when the body
    // runs.
    explicit EngineVolume(std::unique_ptr<engine::Volume> v) : v_(std::move(v)) { names_.Load(v_->drive()); }
    // Unmounts only when Unmount was not called before. The status is lost here, so a caller who
    // must know whether the unmount succeeded has to call Unmount itself.
    ~EngineVolume() override {
        if (v_) v_->Unmount();
    }

    Status Stat(const std::string& path, Attr* out) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        engine::Stat st;
        if (Status s = v_->Lookup(raw, &st)) return s;
        *out = From(st);
        // The shown name is made with the code page of the entry itself. Where the engine gives no
        // name, out->name stays as From left it.
        if (!st.name.empty()) out->name = names_.Shown(st.name, st.codePage);
        return 0;
    }

    Status List(const std::string& path, std::vector<Entry>* out) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        // Cleared only once the path has converted, so a path that fails leaves the caller's list
        // as it was. If ReadDir fails later, the entries gathered up to then remain in it.
        out->clear();
        return v_->ReadDir(raw, [&](const engine::DirEntryInfo& e) {
            out->push_back(Entry{names_.Shown(e.name, e.codePage), From(e.stat)});
            return true;
        });
    }

    Status Create(const std::string& path, uint32_t attributes, Handle* out) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        // The mask is applied before the cast to one byte, so bits a caller may not set, such as
        // the directory bit, do not reach the engine.
        return v_->Create(raw, uint8_t(attributes & kSettable), 0, out);
    }
    Status CreateFilled(const std::string& path, uint32_t attributes, const void* data, uint32_t length,
                        int64_t access, int64_t write) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        // A negative time from the caller stands for one not given and is turned into the engine's
        // own value for that; access and write are treated separately.
        return v_->CreateFilled(raw, uint8_t(attributes & kSettable), data, length, access < 0 ? engine::kKeepTime : access,
                                write < 0 ? engine::kKeepTime : write);
    }
    Status Open(const std::string& path, bool write, Handle* out) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->Open(raw, write, out);
    }
    Status Close(Handle h) override { return v_->Close(h); }
    Status StatOpen(Handle h, Attr* out) override {
        engine::Stat st;
        if (Status s = v_->StatOpen(h, &st)) return s;
        *out = From(st);
        return 0;
    }
    Status Read(Handle h, uint64_t offset, void* buffer, uint32_t length, uint32_t* actual) override {
        return v_->Read(h, offset, buffer, length, actual);
    }
    Status Write(Handle h, uint64_t offset, const void* buffer, uint32_t length, uint32_t* actual) override {
        return v_->Write(h, offset, buffer, length, actual);
    }
    Status Truncate(Handle h, uint64_t size) override { return v_->Truncate(h, size); }
    Status Reserve(Handle h, uint64_t size) override { return v_->Reserve(h, size); }

    Status MakeDir(const std::string& path) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->Mkdir(raw);
    }
    Status RemoveDir(const std::string& path) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->Rmdir(raw);
    }
    Status Remove(const std::string& path) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->Unlink(raw);
    }
    Status Rename(const std::string& from, const std::string& to, bool replace) override {
        std::string a, b;
        // Both names are converted before the engine is called, so a bad target name leaves the
        // source untouched.
        if (Status s = Path(from, &a)) return s;
        if (Status s = Path(to, &b)) return s;
        return v_->Rename(a, b, replace);
    }
    Status SetInfo(const std::string& path, uint32_t attributes, int64_t creation, int64_t access,
                   int64_t write) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        engine::Stat st;
        if (Status s = v_->Lookup(raw, &st)) return s;
        // Only the settable bits are compared, and equal ones cost no write. With 0x20 stored and
        // 0x30 asked for, the directory bit 0x10 drops out, both sides are 0x20 and SetAttributes
        // is skipped.
        if ((st.attributes & kSettable) != (attributes & kSettable)) {
            if (Status s = v_->SetAttributes(raw, uint8_t(attributes & kSettable))) return s;
        }
        // With no time given there is nothing more to do. Otherwise the three go on together, the
        // negative ones unchanged. The attributes are already set by then and stay so if SetTimes
        // fails.
        if (creation < 0 && access < 0 && write < 0) return 0;
        return v_->SetTimes(raw, creation, access, write);
    }

    Status ListEa(const std::string& path, std::vector<std::string>* names) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->ListEa(raw, names);
    }
    Status GetEa(const std::string& path, const std::string& name, std::vector<uint8_t>* value) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->GetEa(raw, name, value);
    }
    Status SetEa(const std::string& path, const std::string& name, const std::vector<uint8_t>& value, bool create,
                 bool replace) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        // The two flags are independent bits: neither gives mode 0, both give the two combined.
        uint32_t mode = (create ? engine::kEaCreate : 0u) | (replace ? engine::kEaReplace : 0u);
        return v_->SetEa(raw, name, value, mode);
    }
    Status RemoveEa(const std::string& path, const std::string& name) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->RemoveEa(raw, name);
    }

    Status SetTimes(const std::string& path, int64_t creation, int64_t access, int64_t write) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->SetTimes(raw, creation, access, write);
    }
    Status SetAttributes(const std::string& path, uint32_t attributes) override {
        std::string raw;
        if (Status s = Path(path, &raw)) return s;
        return v_->SetAttributes(raw, uint8_t(attributes & kSettable));
    }

    Status GetSpace(Space* out) override {
        engine::StatFs fs;
        // *out is written only on success.
        if (Status s = v_->StatVolume(&fs)) return s;
        out->totalSectors = fs.totalSectors;
        out->freeSectors = fs.freeSectors;
        return 0;
    }
    Status Flush() override { return v_->Sync(); }
    // The engine volume is given up whatever its Unmount answers, so there is no second try: a
    // later call gets ERROR_INVALID_HANDLE, and the destructor finds nothing left to do.
    Status Unmount() override {
        if (!v_) return ERROR_INVALID_HANDLE;
        Status s = v_->Unmount();
        v_.reset();
        return s;
    }

private:
    // The attributes a caller may change. Every method that passes attributes to the engine masks
    // them with this, and SetInfo also compares through it.
    static constexpr uint32_t kSettable = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

    // The common gate of the path calls: it refuses them once the volume is unmounted and turns
    // UTF-8 into the volume's bytes. A path that cannot be stored gives
    // ERROR_FILENAME_EXCED_RANGE; what StoredPath leaves in bad is not passed on.
    Status Path(const std::string& utf8, std::string* raw) {
        if (!v_) return ERROR_INVALID_HANDLE;
        std::string bad;
        return names_.StoredPath(utf8, raw, &bad) ? Status(0) : Status(ERROR_FILENAME_EXCED_RANGE);
    }

    // Null once Unmount has run; Path and the destructor rely on that.
    std::unique_ptr<engine::Volume> v_;
    codepage::VolumeNames names_;
};

}  // namespace

// Mounts the volume, starts the undo file if one is named, and only then wraps the engine volume.
// On failure the result is null and *message says why; on success *message is not touched.
std::unique_ptr<Volume> OpenEngineVolume(char letter, bool readOnly, const std::string& undoFile,
                                         std::string* message, bool shareWithReaders, bool allowDirty) {
    engine::MountOptions o;
    o.letter = letter;
    o.readOnly = readOnly;
    o.shareWithReaders = shareWithReaders;
    o.allowDirty = allowDirty;
    std::unique_ptr<engine::Volume> v;
    if (uint32_t rc = engine::Volume::Mount(o, &v)) {
        switch (rc) {
            case ERROR_SHARING_VIOLATION: *message = "in use by another program, or mounted by the system"; break;
            case engine::kEngineDamaged: *message = "not an HPFS volume, or its structures cannot be read"; break;
            case engine::kEngineDirty:
                *message = "was not cleanly unmounted: check it with fsck.hpfs first (it can still be read)";
                break;
            case ERROR_WRITE_PROTECT: *message = "can only be read (use a read-only mount)"; break;
            case ERROR_NOT_READY: *message = "no such image or device"; break;
            case ERROR_INVALID_DRIVE: *message = "no such partition"; break;
            // Codes without words of their own are described by Describe.
            default:
                *message = "cannot be mounted: ";
                *message += Describe(rc);
        }
        return nullptr;
    }
    // Before the first change: the mount itself writes nothing.
    if (!undoFile.empty() && ruddock::StartUndo(v->drive(), undoFile) != 0) {
        *message = "cannot keep the undo file ";
        *message += undoFile;
        *message += ": ";
        *message += ruddock::LastUndoFailure();
        // No EngineVolume exists yet whose destructor would unmount, so it is done by hand. The
        // failure text was fetched before this.
        v->Unmount();
        return nullptr;
    }
    // From here the EngineVolume owns the mount and ends it.
    return std::make_unique<EngineVolume>(std::move(v));
}

}  // namespace fsglue
