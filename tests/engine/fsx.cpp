// The random operations and the two kinds of target (see fsx.h).
#include "tests/engine/fsx.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "fsglue/volume.h"
#include "tests/engine/engine_volume.h"

namespace fsx {
namespace {

// ---- the host directory

class Host final : public Target {
public:
    explicit Host(std::string dir) : dir_(std::move(dir)) {}

    // O_EXCL makes a second create of the same path fail, which the "create again" case in Refused
    // counts on.
    int Create(const std::string& path) override {
        int fd = ::open(Full(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    int Write(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) override {
        int fd = ::open(Full(path).c_str(), O_WRONLY);
        if (fd < 0) return errno;
        int rc = 0;
        size_t done = 0;
        // pwrite may take fewer bytes than asked, so the loop goes on from done until all are
        // written. Zero bytes taken without an error becomes EIO, or the loop would never end.
        // Empty data skips the loop and only proves that the file can be opened.
        while (done < data.size()) {
            ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, off_t(offset + done));
            if (n <= 0) {
                rc = n < 0 ? errno : EIO;
                break;
            }
            done += size_t(n);
        }
        // A late write error may show only at close, so it counts too, but it does not hide an
        // earlier one.
        if (::close(fd) != 0 && rc == 0) rc = errno;
        return rc;
    }
    int Read(const std::string& path, uint64_t offset, uint32_t length, std::vector<uint8_t>* out) override {
        int fd = ::open(Full(path).c_str(), O_RDONLY);
        if (fd < 0) return errno;
        // The buffer starts at the full length and is cut to what was read, so a read across the
        // end of the file gives a short vector and one at or past the end an empty one, both with
        // 0. ReadBack compares these lengths as well as the bytes.
        out->assign(length, 0);
        size_t done = 0;
        int rc = 0;
        while (done < length) {
            ssize_t n = ::pread(fd, out->data() + done, length - done, off_t(offset + done));
            if (n < 0) rc = errno;
            if (n <= 0) break;
            done += size_t(n);
        }
        out->resize(done);
        ::close(fd);
        return rc;
    }
    int Truncate(const std::string& path, uint64_t size) override {
        return ::truncate(Full(path).c_str(), off_t(size)) == 0 ? 0 : errno;
    }
    int Rename(const std::string& from, const std::string& to) override {
        return ::rename(Full(from).c_str(), Full(to).c_str()) == 0 ? 0 : errno;
    }
    int Unlink(const std::string& path) override { return ::unlink(Full(path).c_str()) == 0 ? 0 : errno; }
    int Mkdir(const std::string& path) override { return ::mkdir(Full(path).c_str(), 0755) == 0 ? 0 : errno; }
    int Rmdir(const std::string& path) override { return ::rmdir(Full(path).c_str()) == 0 ? 0 : errno; }
    int List(const std::string& path, std::vector<DirItem>* out) override {
        out->clear();
        DIR* d = ::opendir(Full(path).c_str());
        if (!d) return errno;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // lstat describes the entry itself and does not follow a symbolic link. Its errno is
            // saved before closedir can change it.
            struct stat st;
            if (::lstat((Full(path) + "/" + name).c_str(), &st) != 0) {
                int rc = errno;
                ::closedir(d);
                return rc;
            }
            // A directory's size on the host depends on its file system, so it is given as 0, the
            // size a directory keeps in the model that Compare checks against.
            out->push_back(DirItem{name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size)});
        }
        ::closedir(d);
        return 0;
    }

private:
    std::string Full(const std::string& path) const { return path.empty() ? dir_ : dir_ + "/" + path; }
    std::string dir_;
};

// ---- an image through the front ends' volume

class Image final : public Target {
public:
    Image(std::string image, std::string fresh) : image_(std::move(image)), fresh_(std::move(fresh)) {}

    // Opens or reopens the image and returns "" or the reason it failed. The other methods use v_
    // without a test, so they may be called only after this has succeeded. Checkpoint ends with it
    // to mount the volume again.
    std::string Open() {
        std::string message;
        fsglue::OpenOptions o;
        o.image = image_;
        v_ = fsglue::OpenVolume(o, &message);
        return v_ ? "" : "cannot open the volume: " + message;
    }

    int Create(const std::string& path) override {
        fsglue::Handle h;
        // A nonzero status is a failure, and no handle is held then. After success the handle must
        // be closed, and the status of that close is the result of the create.
        if (fsglue::Status s = v_->Create(Vol(path), 0, &h)) return fsglue::ErrnoOf(s);
        return fsglue::ErrnoOf(v_->Close(h));
    }
    int Write(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) override {
        fsglue::Handle h;
        if (fsglue::Status s = v_->Open(Vol(path), true, &h)) return fsglue::ErrnoOf(s);
        uint32_t actual = 0;
        fsglue::Status s = v_->Write(h, offset, data.data(), uint32_t(data.size()), &actual);
        // A zero status with too few bytes taken must not pass for success, or Runner would enter
        // the full length in its model. It is turned into a nonzero status here.
        if (s == 0 && actual != data.size()) s = 29;
        // The handle is closed even when the write failed, since an open one would outlive the
        // operation. The status of the write goes before that of the close.
        fsglue::Status c = v_->Close(h);
        return fsglue::ErrnoOf(s ? s : c);
    }
    int Read(const std::string& path, uint64_t offset, uint32_t length, std::vector<uint8_t>* out) override {
        fsglue::Handle h;
        if (fsglue::Status s = v_->Open(Vol(path), false, &h)) return fsglue::ErrnoOf(s);
        out->assign(length, 0);
        uint32_t actual = 0;
        fsglue::Status s = v_->Read(h, offset, out->data(), length, &actual);
        // After an error the buffer is emptied, so that the zeros it was filled with cannot be
        // taken for file data.
        out->resize(s ? 0 : actual);
        fsglue::Status c = v_->Close(h);
        return fsglue::ErrnoOf(s ? s : c);
    }
    int Truncate(const std::string& path, uint64_t size) override {
        fsglue::Handle h;
        if (fsglue::Status s = v_->Open(Vol(path), true, &h)) return fsglue::ErrnoOf(s);
        fsglue::Status s = v_->Truncate(h, size);
        fsglue::Status c = v_->Close(h);
        return fsglue::ErrnoOf(s ? s : c);
    }
    int Rename(const std::string& from, const std::string& to) override {
        return fsglue::ErrnoOf(v_->Rename(Vol(from), Vol(to), true));
    }
    int Unlink(const std::string& path) override { return fsglue::ErrnoOf(v_->Remove(Vol(path))); }
    int Mkdir(const std::string& path) override { return fsglue::ErrnoOf(v_->MakeDir(Vol(path))); }
    int Rmdir(const std::string& path) override { return fsglue::ErrnoOf(v_->RemoveDir(Vol(path))); }
    int List(const std::string& path, std::vector<DirItem>* out) override {
        std::vector<fsglue::Entry> entries;
        if (fsglue::Status s = v_->List(Vol(path), &entries)) return fsglue::ErrnoOf(s);
        out->clear();
        for (const auto& e : entries) out->push_back(DirItem{e.name, e.attr.directory, e.attr.size});
        return 0;
    }
    // The order matters: the volume is unmounted and its object destroyed before Audit reads the
    // image by its path, and only then is it opened again. Any error return leaves v_ null, so no
    // further call may follow. Runner keeps to this by stopping at the first failure.
    std::string Checkpoint() override {
        fsglue::Status s = v_->Unmount();
        v_.reset();
        if (s) return "unmount: " + fsglue::Describe(s);
        engine_test::Baseline base;
        if (!fresh_.empty()) {
            std::string e = engine_test::ReadBaseline(fresh_, &base);
            if (!e.empty()) return "the fresh image: " + e;
        }
        // Without a fresh image there is no baseline, and the audit gets a null pointer in its
        // place.
        std::string e = engine_test::Audit(image_, fresh_.empty() ? nullptr : &base);
        if (!e.empty()) return "audit: " + e;
        return Open();
    }

private:
    static std::string Vol(const std::string& path) { return "/" + path; }
    std::string image_, fresh_;
    std::unique_ptr<fsglue::Volume> v_;
};

// ---- the run

// Names are compared without regard to case on the volume: the model keys
// them by this folding of the letters the runs use, as the case map of code
// page 437 has it (é's upper case is E, É its own).
const char* const kFolds[][2] = {{"é", "e"}, {"Ü", "ü"}, {"Ñ", "ñ"}, {"Ä", "ä"}, {"Ö", "ö"}, {"Å", "å"}, {"Ç", "ç"}};

// Walks the name by bytes. A UTF-8 sequence from kFolds is replaced whole, ASCII capitals become
// small, and other bytes pass unchanged. "CAFé" gives "cafe", so it takes the same key as "Cafe",
// while "É" is not in the table and stays itself. Two names with equal results count as one entry
// in a directory.
std::string Fold(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        bool folded = false;
        for (const auto& f : kFolds) {
            size_t n = std::char_traits<char>::length(f[0]);
            if (name.compare(i, n, f[0]) == 0) {
                out += f[1];
                i += n;
                folded = true;
                break;
            }
        }
        if (folded) continue;
        char c = name[i++];
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

struct Node {
    std::string name;  // as stored
    bool directory = false;
    uint64_t size = 0;
    std::map<std::string, Node> children;  // by Fold(name)
};

// An entry of the model as Collect found it. The node pointer leads into a std::map, whose
// elements stay where they are when others are added or erased. It dangles once its own entry, or
// a directory above it, is erased.
struct Picked {
    std::string path;               // as stored
    std::vector<std::string> keys;  // folded names from the top
    Node* node;
};

class Runner {
public:
    // Seed 0 is taken as 1, so both give the same sequence.
    Runner(Target* v, Target* r, const Options& o) : v_(v), r_(r), o_(o), rng_(o.seed ? o.seed : 1) {
        top_.directory = true;
    }

    // Runs the steps until the count is reached or failure_ is set. A last checkpoint always
    // follows a run without failure, even right after a periodic one: 2000 operations checked
    // every 250 give 8 checkpoints in the loop and 9 in all. checkEvery is a divisor and must not
    // be 0. After a failure the totals describe the model as it then stood.
    Result Go() {
        Result res;
        for (uint32_t i = 0; i < o_.operations && failure_.empty(); ++i) {
            Step();
            res.operations = i + 1;
            if (failure_.empty() && (i + 1) % o_.checkEvery == 0) {
                Checkpoint();
                ++res.checkpoints;
            }
        }
        if (failure_.empty()) {
            Checkpoint();
            ++res.checkpoints;
        }
        res.failure = failure_;
        Count(top_, &res);
        return res;
    }

private:
    // ---- random choices
    uint64_t Next() {
        // splitmix64: the same sequence for a seed on every platform
        uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // An n of 0 gives 0 and draws no number; otherwise the result runs from 0 to n - 1.
    uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
    bool Chance(unsigned percent) { return Below(100) < percent; }

    std::string NewName(bool forFile) {
        static const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        static const char kMarks[] = " -_+=,;[](){}!#$%&'~@^.";
        static const char* const kWide[] = {"é", "ü", "ñ", "ä", "ö", "å", "ç", "É", "Ü", "Ñ"};
        uint64_t u = Below(100);
        // Of file names, 70 percent have 1 to 12 characters, 22 percent 13 to 52 and 8 percent 200
        // to 254. Directories never get the long kind, so paths stay shorter. The two-byte letters
        // are kept to names under 60 characters: at most 52 of them make 104 bytes, and the long
        // names remain at 254 bytes, within the usual limit of 255.
        size_t length = u < 70 ? 1 + Below(12) : u < 92 || !forFile ? 13 + Below(40) : 200 + Below(55);
        bool wide = length < 60 && Chance(20);
        std::string n;
        for (size_t i = 0; i < length; ++i) {
            uint64_t k = Below(100);
            // Marks are kept from both ends, so a name never starts or ends with a space or a dot
            // and can never be "." or "..". There is no slash among the marks, since it would
            // split the path.
            bool edge = i == 0 || i + 1 == length;
            if (wide && k < 15) n += kWide[Below(10)];
            else if (k < 88 || edge) n += kPlain[Below(sizeof kPlain - 1)];
            else n += kMarks[Below(sizeof kMarks - 1)];
        }
        return n;
    }
    // The same name in other letter cases, as a user may type it.
    std::string Variant(const std::string& name) {
        if (o_.exactCase) return name;
        std::string out;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            // Flipping bit 0x20 turns 'a' (0x61) into 'A' (0x41) and back. The bytes of accented
            // letters lie outside both ranges and stay as they are, so the result folds to the
            // same key as the name.
            if (Chance(30) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = char(c ^ 0x20);
            out += c;
        }
        return out;
    }

    // Visits the tree depth first, each directory before its contents. keys is one shared stack:
    // the key is pushed for the entry and its subtree, copied into the Picked, and popped before
    // the next sibling. For "Docs/A" the keys are {"docs", "a"}.
    void Collect(Node& n, const std::string& path, std::vector<std::string>& keys, std::vector<Picked>* out,
                 int depth) {
        for (auto& [key, child] : n.children) {
            std::string p = path.empty() ? child.name : path + "/" + child.name;
            keys.push_back(key);
            out->push_back(Picked{p, keys, &child});
            if (child.directory) Collect(child, p, keys, out, depth + 1);
            keys.pop_back();
        }
    }
    std::vector<Picked> All() {
        std::vector<Picked> all;
        std::vector<std::string> keys;
        Collect(top_, "", keys, &all, 0);
        return all;
    }
    bool PickFile(Picked* out) {
        std::vector<Picked> files;
        for (auto& p : All())
            if (!p.node->directory) files.push_back(p);
        if (files.empty()) return false;
        *out = files[Below(files.size())];
        return true;
    }
    // A directory (the top among them), not deeper than 5.
    Picked PickDir() {
        // The top is always in the list, so there is something to pick even in an empty tree.
        std::vector<Picked> dirs{Picked{"", {}, &top_}};
        for (auto& p : All())
            if (p.node->directory && p.keys.size() < 5) dirs.push_back(p);
        return dirs[Below(dirs.size())];
    }
    // Follows the keys but stops before the last one: {a, b, c} leads to b. The keys must come
    // from the tree as it is now, because at() throws on one that is gone.
    Node* Parent(const std::vector<std::string>& keys) {
        Node* n = &top_;
        for (size_t i = 0; i + 1 < keys.size(); ++i) n = &n->children.at(keys[i]);
        return n;
    }
    // The volume's spelling of a model path: each component in some case.
    std::string OnVolume(const std::string& path) {
        std::string out, part;
        for (size_t i = 0; i <= path.size(); ++i) {
            // The loop runs one step past the end, so that the last component is put out like
            // those before a slash. "Dir/ab" may become "dIR/Ab". Only the volume gets such a
            // path; the host directory is always given the stored spelling.
            if (i == path.size() || path[i] == '/') {
                out += (out.empty() ? "" : "/") + Variant(part);
                part.clear();
            } else {
                part += path[i];
            }
        }
        return path.empty() ? "" : out;
    }
    static std::string Join(const std::string& dir, const std::string& name) {
        return dir.empty() ? name : dir + "/" + name;
    }
    // A new name in a directory, the directory spelt in some case.
    std::string OnVolume(const std::string& dir, const std::string& name) { return Join(OnVolume(dir), name); }

    // ---- comparing the two sides
    void Fail(const std::string& what) {
        // Only the first failure is kept, as later ones may be mere consequences of it.
        if (!failure_.empty()) return;
        failure_ = "operation ";
        failure_ += std::to_string(count_) + ": " + what;
    }
    // Both sides must succeed or both fail; true when both succeeded.
    bool Agree(const std::string& what, int volume, int reference) {
        if (o_.log) o_.log(std::to_string(count_) + " " + what + " -> " + std::to_string(volume) + "/" + std::to_string(reference));
        // Only success against failure is compared, not the errno values, so the two sides may
        // refuse for different reasons. A refusal by both is no failure of the run, but it returns
        // false, and callers then leave the model as it was.
        if ((volume == 0) != (reference == 0))
            Fail(what + ": the volume says " + std::to_string(volume) + " (" + std::strerror(volume) +
                 "), the host directory " + std::to_string(reference) + " (" + std::strerror(reference) + ")");
        return volume == 0 && reference == 0;
    }
    // What the files and directories take beyond their data, roughly: an
    // fnode and a share of a dnode each; a directory its own dnode.
    static constexpr uint64_t kFileCost = 1024, kDirCost = 4096;
    // Callers ask this before anything that grows the volume and drop the operation when it says
    // no. With the default limit of 24 MiB and 1024 for each file, even empty files stop at 24576.
    bool Room(uint64_t more) const { return bytes_ + overhead_ + more <= o_.dataLimit; }

    // Each random number supplies eight bytes, lowest first, and the last one is cut to fit: 20
    // bytes take three numbers. The run filled below covers the second quarter, here bytes 5 to 9.
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> d(n);
        for (size_t i = 0; i < n; i += 8) {
            uint64_t x = Next();
            for (size_t k = 0; k < 8 && i + k < n; ++k) d[i + k] = uint8_t(x >> (8 * k));
        }
        // Runs of zeros and of one byte, as files hold them.
        if (n > 16 && Chance(20)) std::fill(d.begin() + n / 4, d.begin() + n / 2, uint8_t(Chance(50) ? 0 : 0xE5));
        return d;
    }
    uint64_t Length() {
        uint64_t u = Below(100);
        return u < 50 ? 1 + Below(4096) : u < 90 ? 1 + Below(65536) : 1 + Below(600000);
    }

    // ---- the operations
    void Step() {
        ++count_;
        uint64_t u = Below(100);
        if (u < 12) Create();
        else if (u < 14) Burst();
        else if (u < 16) Interleave();
        else if (u < 38) WriteAt();
        else if (u < 52) ReadBack();
        else if (u < 62) TruncateTo();
        else if (u < 74) RenameSome();
        else if (u < 82) UnlinkSome();
        else if (u < 90) MkdirSome();
        else if (u < 97) RmdirSome();
        else Refused();
    }

    void Create() {
        Picked dir = PickDir();
        std::string name = NewName(true);
        // A name that folds to an existing key is dropped. "README" beside "Readme" would be the
        // same entry on the volume but a second file on a host that tells case apart.
        if (dir.node->children.count(Fold(name)) || !Room(kFileCost)) return;
        std::string path = Join(dir.path, name);
        // Both creates are arguments, so both have run before Agree compares them. The model and
        // the overhead change only when both succeeded.
        if (!Agree("create " + path, v_->Create(OnVolume(dir.path, name)), r_->Create(path))) return;
        overhead_ += kFileCost;
        dir.node->children[Fold(name)] = Node{name, false, 0, {}};
        if (Chance(70)) {
            // The keys are left empty because Write needs only the path and the node. Such a
            // Picked must not be given to Parent or to code that takes keys.back().
            Picked f{path, {}, &dir.node->children[Fold(name)]};
            Write(f, 0, Length());
        }
    }
    // Many new files in one directory: its B-tree splits.
    void Burst() {
        Picked dir = PickDir();
        // Makes 20 to 99 attempts. A name already taken uses up one of them, while lack of room
        // ends the burst.
        for (uint64_t n = 20 + Below(80); n > 0 && failure_.empty(); --n) {
            std::string name = NewName(true);
            if (dir.node->children.count(Fold(name))) continue;
            if (!Room(kFileCost)) return;
            std::string path = Join(dir.path, name);
            if (!Agree("create " + path, v_->Create(OnVolume(dir.path, name)), r_->Create(path))) return;
            overhead_ += kFileCost;
            dir.node->children[Fold(name)] = Node{name, false, 0, {}};
            Picked f{path, {}, &dir.node->children[Fold(name)]};
            if (Chance(50)) Write(f, 0, 1 + Below(3000));
        }
    }
    // Appends to a few files in turn: each gets many runs.
    void Interleave() {
        std::vector<Picked> files;
        for (int k = 0; k < 3; ++k) {
            Picked f;
            if (PickFile(&f)) files.push_back(f);
        }
        if (files.empty()) return;
        // The size is read from the node anew for every write, so each one appends, even if the
        // same file was picked twice. Each append is 512 to 8192 bytes in steps of 512, and Write
        // skips those that would pass a limit.
        for (uint64_t round = 5 + Below(20); round > 0 && failure_.empty(); --round)
            for (auto& f : files) Write(f, f.node->size, 512 * (1 + Below(16)));
    }
    void Write(Picked& f, uint64_t offset, uint64_t length) {
        uint64_t end = offset + length;
        if (end > o_.fileLimit) return;
        // Growth counts from the old end and so includes a gap: with size 1000, a write of 200
        // bytes at 5000 ends at 5200 and grows the file by 4200. A write within the file grows it
        // by 0.
        uint64_t grow = end > f.node->size ? end - f.node->size : 0;
        if (!Room(grow)) return;
        std::vector<uint8_t> data = Bytes(length);
        char what[96];
        // The buffer holds only the two numbers and the words around them. The path, which can be
        // long, is added as a std::string.
        std::snprintf(what, sizeof what, "write %llu at %llu of ", (unsigned long long)length, (unsigned long long)offset);
        if (!Agree(what + f.path, v_->Write(OnVolume(f.path), offset, data), r_->Write(f.path, offset, data))) return;
        f.node->size += grow;
        bytes_ += grow;
    }
    void WriteAt() {
        Picked f;
        if (!PickFile(&f)) return;
        uint64_t u = Below(100), offset;
        if (u < 30) offset = f.node->size;                                     // append
        else if (u < 85) offset = Below(f.node->size + 1);                     // within
        else offset = f.node->size + Below(u < 95 ? 5000 : 400000);            // past the end: a gap
        Write(f, offset, Length());
    }
    void ReadBack() {
        Picked f;
        if (!PickFile(&f)) return;
        // One read in ten starts at the end or up to 99 bytes past it, and one in five asks for
        // 100 bytes more than the whole file, to try the short and the empty result.
        uint64_t offset = Chance(10) ? f.node->size + Below(100) : Below(f.node->size + 1);
        uint32_t length = uint32_t(Chance(20) ? f.node->size + 100 : Length());
        std::vector<uint8_t> a, b;
        char what[96];
        std::snprintf(what, sizeof what, "read %u at %llu of ", length, (unsigned long long)offset);
        if (!Agree(what + f.path, v_->Read(OnVolume(f.path), offset, length, &a), r_->Read(f.path, offset, length, &b)))
            return;
        if (a != b) {
            // If one side is only a shorter copy of the other, the loop stops at the end of the
            // shorter and reports its length.
            size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
            Fail(std::string(what) + f.path + ": the volume gave " + std::to_string(a.size()) + " bytes, the host " +
                 std::to_string(b.size()) + ", first difference at byte " + std::to_string(at));
        }
    }
    void TruncateTo() {
        Picked f;
        if (!PickFile(&f)) return;
        uint64_t size = Chance(55) ? Below(f.node->size + 1) : f.node->size + Below(Chance(80) ? 20000 : 700000);
        if (size > o_.fileLimit) return;
        uint64_t grow = size > f.node->size ? size - f.node->size : 0;
        if (!Room(grow)) return;
        std::string what = "truncate to ";
        what += std::to_string(size) + ": " + f.path;
        if (!Agree(what, v_->Truncate(OnVolume(f.path), size),
                   r_->Truncate(f.path, size)))
            return;
        // One formula serves both directions: with bytes_ at 1000, cutting a file from 300 to 100
        // gives 800, and growing it from 100 to 300 gives 1200.
        bytes_ = bytes_ + size - f.node->size;
        f.node->size = size;
    }
    // Picks a source and one of three kinds of target, settles clashes of names, renames on both
    // sides and then repeats the move in the model. With caseRenames off, the share of the first
    // kind goes to the second when the source is a file.
    void RenameSome() {
        std::vector<Picked> all = All();
        if (all.empty()) return;
        Picked from = all[Below(all.size())];
        Node* oldParent = Parent(from.keys);
        Picked to = PickDir();
        std::string name;
        uint64_t u = Below(100);
        if (u < 15 && o_.caseRenames) {
            // Only the case of the name changes.
            to = Picked{from.path.substr(0, from.path.size() - from.node->name.size()), {}, oldParent};
            if (!to.path.empty()) to.path.pop_back();
            name = from.node->name;
            for (char& c : name)
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = char(c ^ 0x20);
            // A name without ASCII letters has no other case to change to.
            if (name == from.node->name) return;
        } else if (u < 30 && !from.node->directory) {
            // Onto an existing file of the target directory, which it replaces.
            std::vector<std::string> files;
            for (auto& [k, n] : to.node->children)
                if (!n.directory && n.name != from.node->name) files.push_back(n.name);
            if (files.empty()) return;
            name = files[Below(files.size())];
        } else {
            name = NewName(!from.node->directory);
        }
        if (from.node->directory) {
            // Moving a directory below itself fails on both sides.
            bool inside = to.keys.size() >= from.keys.size() &&
                          std::equal(from.keys.begin(), from.keys.end(), to.keys.begin());
            if (inside) {
                Agree("move " + from.path + " into itself", v_->Rename(OnVolume(from.path), OnVolume(to.path, name)),
                      r_->Rename(from.path, Join(to.path, name)));
                return;
            }
        }
        std::string key = Fold(name);
        // When the new name has the old key in the same directory, the entry found is the source
        // itself. It must not be treated as a file being replaced, or its bytes would be
        // subtracted.
        bool sameEntry = to.node == oldParent && key == from.keys.back();
        auto existing = to.node->children.find(key);
        // Only a file may replace a file here. Any clash that involves a directory is dropped
        // before either side is called.
        if (existing != to.node->children.end() && !sameEntry && (existing->second.directory || from.node->directory))
            return;
        // A file replacing one whose name differs in case only: the host
        // directory would keep both, so both sides name the one replaced.
        if (existing != to.node->children.end() && !sameEntry) name = existing->second.name;
        std::string target = Join(to.path, name);
        if (!Agree("rename " + from.path + " to " + target, v_->Rename(OnVolume(from.path), OnVolume(to.path, name)),
                   r_->Rename(from.path, target)))
            return;
        // The node is moved out first because erase destroys what from.node points to. A directory
        // takes its whole subtree along. to.node cannot lie within that subtree, as the test above
        // has returned in that case.
        Node moved = std::move(*from.node);
        oldParent->children.erase(from.keys.back());
        if (existing != to.node->children.end() && !sameEntry) {
            // The size of the replaced file must be read before the assignment below overwrites
            // its node. Replacing 700 bytes takes 700 from bytes_ and one kFileCost from
            // overhead_; a plain move changes neither.
            bytes_ -= to.node->children[key].size;
            overhead_ -= kFileCost;
        }
        moved.name = name;
        to.node->children[key] = std::move(moved);
    }
    void UnlinkSome() {
        Picked f;
        if (!PickFile(&f)) return;
        if (!Agree("unlink " + f.path, v_->Unlink(OnVolume(f.path)), r_->Unlink(f.path))) return;
        // The size is taken before the erase, which leaves f.node dangling.
        bytes_ -= f.node->size;
        overhead_ -= kFileCost;
        Parent(f.keys)->children.erase(f.keys.back());
    }
    void MkdirSome() {
        Picked dir = PickDir();
        if (dir.keys.size() >= 5) return;
        // Directories enough to spread the files, not so many that none fills.
        size_t dirs = 0, files = 0;
        for (auto& p : All()) (p.node->directory ? dirs : files) += 1;
        // With 120 files the bound is 18: at 18 directories one more may still be made, at 19
        // none. The top is not counted.
        if (dirs > 8 + files / 12 || !Room(kDirCost)) return;
        std::string name = NewName(false);
        if (dir.node->children.count(Fold(name))) return;
        std::string path = Join(dir.path, name);
        if (!Agree("mkdir " + path, v_->Mkdir(OnVolume(dir.path, name)),
                   r_->Mkdir(path)))
            return;
        overhead_ += kDirCost;
        Node n;
        n.name = name;
        n.directory = true;
        dir.node->children[Fold(name)] = std::move(n);
    }
    void RmdirSome() {
        std::vector<Picked> dirs;
        for (auto& p : All())
            if (p.node->directory) dirs.push_back(p);
        if (dirs.empty()) return;
        // Mostly the empty ones: the others must be refused on both sides.
        std::vector<Picked> empty;
        for (auto& p : dirs)
            if (p.node->children.empty()) empty.push_back(p);
        // A quarter of the picks, and all of them when no directory is empty, come from the full
        // list. When both sides refuse one that is not empty, Agree returns false and the model
        // keeps it.
        Picked d = (!empty.empty() && Chance(75)) ? empty[Below(empty.size())] : dirs[Below(dirs.size())];
        if (!Agree("rmdir " + d.path, v_->Rmdir(OnVolume(d.path)), r_->Rmdir(d.path))) return;
        overhead_ -= kDirCost;
        Parent(d.keys)->children.erase(d.keys.back());
    }
    // What both sides must refuse: a name made twice, a directory unlinked,
    // a missing file read.
    void Refused() {
        std::vector<Picked> all = All();
        if (all.empty()) return;
        Picked p = all[Below(all.size())];
        std::vector<uint8_t> out;
        switch (Below(3)) {
        case 0:
            // The volume gets the path in other letter cases, so it must also recognise an
            // existing name that is spelt differently.
            if (p.node->directory) Agree("mkdir again " + p.path, v_->Mkdir(OnVolume(p.path)), r_->Mkdir(p.path));
            else Agree("create again " + p.path, v_->Create(OnVolume(p.path)), r_->Create(p.path));
            break;
        case 1:
            if (p.node->directory) Agree("unlink directory " + p.path, v_->Unlink(OnVolume(p.path)), r_->Unlink(p.path));
            break;
        default: {
            // NewName never ends a name with a mark, so no entry made by the run can be called
            // this.
            std::string missing = Join(p.node->directory ? p.path : "", "no such file ~");
            Agree("read missing " + missing, v_->Read(OnVolume(missing), 0, 10, &out), r_->Read(missing, 0, 10, &out));
        }
        }
    }

    // ---- the whole tree
    void Checkpoint() {
        // Only the volume has a checkpoint; the reference is just read. Compare comes afterwards,
        // so with an Image target it sees the volume as mounted again from the image.
        std::string e = v_->Checkpoint();
        if (!e.empty()) return Fail("checkpoint: " + e);
        Compare(top_, "");
    }
    // Checks each listing against the model, not just one against the other, so the message can
    // tell which side went wrong. File contents are compared between the two sides only, since the
    // model holds sizes but no data.
    void Compare(const Node& dir, const std::string& path) {
        std::vector<DirItem> a, b;
        int va = v_->List(OnVolume(path), &a), rb = r_->List(path, &b);
        if (va || rb) return Fail("listing " + path + ": " + std::to_string(va) + "/" + std::to_string(rb));
        auto byName = [](const DirItem& x, const DirItem& y) { return x.name < y.name; };
        std::sort(a.begin(), a.end(), byName);
        std::sort(b.begin(), b.end(), byName);
        std::vector<DirItem> model;
        for (const auto& [k, n] : dir.children) model.push_back(DirItem{n.name, n.directory, n.size});
        // The map is ordered by folded key, the listings by stored name: "a" comes before "B" in
        // the first and after it in the second. Without this sort, equal listings could look
        // different.
        std::sort(model.begin(), model.end(), byName);
        for (const auto* side : {&a, &b}) {
            bool same = side->size() == model.size();
            for (size_t i = 0; same && i < model.size(); ++i)
                same = (*side)[i].name == model[i].name && (*side)[i].directory == model[i].directory &&
                       (*side)[i].size == model[i].size;
            if (!same) {
                std::string list;
                for (const auto& x : *side) list += " '" + x.name + "' " + std::to_string(x.size);
                std::string want;
                for (const auto& x : model) want += " '" + x.name + "' " + std::to_string(x.size);
                return Fail(std::string(side == &a ? "the volume" : "the host directory") + " lists '" + path + "' as" +
                            list + "; expected" + want);
            }
        }
        for (const auto& [k, n] : dir.children) {
            std::string p = Join(path, n.name);
            if (n.directory) {
                Compare(n, p);
            } else {
                // Reads pieces of 1 MiB to bound the memory used: a file at the default limit of 3
                // MiB takes three. An empty file needs no read, as its size has been checked
                // above.
                for (uint64_t at = 0; at < n.size; at += 1u << 20) {
                    std::vector<uint8_t> x, y;
                    int rx = v_->Read(OnVolume(p), at, 1u << 20, &x), ry = r_->Read(p, at, 1u << 20, &y);
                    if (rx || ry || x != y) return Fail("contents of " + p + " differ near byte " + std::to_string(at));
                }
            }
            // Stops at the first failure, also one found in a subdirectory, so that no more of the
            // tree is read.
            if (!failure_.empty()) return;
        }
    }
    static void Count(const Node& n, Result* r) {
        for (const auto& [k, c] : n.children) {
            if (c.directory) {
                ++r->directories;
                Count(c, r);
            } else {
                ++r->files;
                r->bytes += c.size;
            }
        }
    }

    // The targets are not owned and must outlive the Runner, while the options are a copy.
    Target* v_;
    Target* r_;
    Options o_;
    uint64_t rng_;
    Node top_;
    // bytes_ equals the sum of the sizes of all files in the model, and overhead_ is one kFileCost
    // for each file and one kDirCost for each directory below the top. An operation that changes
    // the tree must keep both in step, since Room relies on them.
    uint64_t bytes_ = 0, overhead_ = 0;
    uint32_t count_ = 0;
    std::string failure_;
};

}  // namespace

std::unique_ptr<Target> HostTarget(const std::string& dir) { return std::make_unique<Host>(dir); }

std::unique_ptr<Target> ImageTarget(const std::string& image, const std::string& fresh, std::string* message) {
    auto t = std::make_unique<Image>(image, fresh);
    *message = t->Open();
    // Open has set the message either way: it is empty on success, and otherwise the target is
    // dropped with its reason left for the caller.
    if (!message->empty()) return nullptr;
    return t;
}

// Both targets must start out empty, as the model does. Anything already there would fail the
// first checkpoint as an unexpected entry.
Result Run(Target* volume, Target* reference, const Options& options) {
    Runner r(volume, reference, options);
    return r.Go();
}

}  // namespace fsx
