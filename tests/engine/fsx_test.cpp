// Random operations with a fixed seed, done through the engine and on a
// host directory side by side: every status (as errno), every byte read
// and the final trees must agree, and the volume passes the audit at
// checkpoints along the way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/engine_volume.h"
#include "tests/support/test_names.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;

// Runs one random series of operations on the mounted volume and on a host directory, and stops at
// the first difference. Each step draws a path and an operation, carries it out on both sides, and
// compares errno values, byte counts or data. The files and directories left by one step are the
// ground for the next, so both sides must stay in step throughout. At intervals, Tree and HostTree
// turn the two sides into maps from path to content, which must be equal.
class Fsx : public EngineVolume {
protected:
    // 49152 sectors, 24 MiB at 512 bytes each. Set in the constructor, so the size stands before
    // gtest calls SetUp.
    Fsx() { sectors_ = 3 * 16384; }
    std::string host_;
    std::mt19937 rng_{20261224};

    // Gives 0 to n-1; n must not be 0.
    uint32_t R(uint32_t n) { return uint32_t(rng_() % n); }

    // Five directories times twelve names make 60 paths, few enough that later operations often
    // meet what earlier ones left. The names include da, db, dc and dd, so a mkdir of "/da" and
    // then of "/da/dc" brings the listed directories into being. All names are lower case, so HPFS
    // ignoring case and a host that tells cases apart cannot disagree over them.
    std::string RandomPath() {
        static const char* dirs[] = {"", "/da", "/db", "/da/dc", "/db/dd"};
        static const char* names[] = {"a", "bb", "file.txt", "x1", "y22", "longer name of a file", "z", "q.dat", "da",
                                      "db", "dc", "dd"};
        return std::string(dirs[R(5)]) + "/" + names[R(12)];
    }
    std::string Host(const std::string& p) { return host_ + p; }

    // The host's errno for a failed call, 0 for success.
    static int Errno(int rc) { return rc < 0 ? errno : 0; }

    // Both sides are compared as errno values. If "/da" is a regular file, mkdir of "/da/x1" fails
    // with ENOTDIR on the host, and ENOENT from the engine is accepted for it.
    void Compare(const std::string& what, uint32_t engineStatus, int hostErrno) {
        // A file on the way is a missing path to the system, not to the host.
        if (hostErrno == ENOTDIR && engine::ErrnoOf(engineStatus) == ENOENT) return;
        ASSERT_EQ(engine::ErrnoOf(engineStatus), hostErrno) << what << " (engine status " << engineStatus << ")";
    }

    void Tree(const std::string& dir, std::map<std::string, std::string>* out) {
        // The root is named "" here so that its entries become "/a" and not "//a"; only ReadDir
        // needs "/". Files are entered empty first and get their content in the loop below, after
        // the listing is done.
        ASSERT_EQ(v_->ReadDir(dir.empty() ? "/" : dir, [&](const engine::DirEntryInfo& e) {
            std::string p = dir + "/" + e.name;
            (*out)[p] = e.stat.directory ? "<dir>" : std::string();
            return true;
        }),
                  0u);
        // Walks a copy, because the recursion adds deeper entries to the same map while this loop
        // runs.
        for (auto& [p, content] : std::map<std::string, std::string>(*out)) {
            // The map holds the whole walk so far, so only direct children of dir may pass. For
            // "/da", "/da/dc" passes, "/db/a" lacks the prefix, and "/da/dc/a" has another slash
            // after position 4.
            if (p.rfind(dir + "/", 0) != 0 || p.find('/', dir.size() + 1) != std::string::npos) continue;
            if (content == "<dir>") {
                Tree(p, out);
            } else {
                engine::Handle h;
                ASSERT_EQ(v_->Open(p, false, &h), 0u);
                engine::Stat st;
                ASSERT_EQ(v_->StatOpen(h, &st), 0u);
                std::string data(st.size, '\0');
                uint32_t actual = 0;
                // An empty file takes this way too: a read of 0 bytes must succeed and report 0.
                ASSERT_EQ(v_->Read(h, 0, data.data(), st.size, &actual), 0u);
                ASSERT_EQ(actual, st.size);
                (*out)[p] = data;
                v_->Close(h);
            }
        }
    }
    // Must build keys and the "<dir>" mark just as Tree does, since the maps are compared with ==.
    // The directory iterator leaves out "." and "..", so ReadDir must not deliver them either. Its
    // order does not matter, as the map sorts.
    void HostTree(const std::string& dir, std::map<std::string, std::string>* out) {
        for (const auto& e : fs::directory_iterator(host_ + dir)) {
            std::string p = dir + "/" + e.path().filename().string();
            if (e.is_directory()) {
                (*out)[p] = "<dir>";
                HostTree(p, out);
            } else {
                std::ifstream f(e.path(), std::ios::binary);
                (*out)[p] = std::string(std::istreambuf_iterator<char>(f), {});
            }
        }
    }
};

TEST_F(Fsx, RandomOperationsMatchAHostDirectory) {
    host_ = fs::absolute(testsupport::PerTestName("host")).string();
    // Both sides must start empty; a run that failed leaves its host directory behind.
    fs::remove_all(host_);
    fs::create_directories(host_);
    MountIt();
    const int kOps = 20000;
    size_t entries = 0;
    for (int op = 0; op < kOps; ++op) {
        const std::string p = RandomPath();
        const std::string label = "op " + std::to_string(op) + " on " + p;
        // 0 to 4 take one case each; 5 to 9 fall to the default, so half of the draws go to file
        // contents.
        switch (R(10)) {
            case 0: {  // mkdir
                Compare(label + " mkdir", v_->Mkdir(p), Errno(::mkdir(Host(p).c_str(), 0755)));
                break;
            }
            case 1: {  // rmdir
                Compare(label + " rmdir", v_->Rmdir(p), Errno(::rmdir(Host(p).c_str())));
                break;
            }
            case 2: {  // unlink
                struct stat st;
                if (::stat(Host(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;  // unlink of a directory differs by design
                Compare(label + " unlink", v_->Unlink(p), Errno(::unlink(Host(p).c_str())));
                break;
            }
            case 3: {  // rename of a file to a name that is free
                const std::string to = RandomPath();
                struct stat a, b;
                // A target whose parent is missing also counts as free: a rename to "/da/z"
                // without "/da" goes ahead and must fail alike on both sides.
                if (::stat(Host(p).c_str(), &a) != 0 || S_ISDIR(a.st_mode) || ::stat(Host(to).c_str(), &b) == 0) break;
                Compare(label + " rename to " + to, v_->Rename(p, to), Errno(::rename(Host(p).c_str(), Host(to).c_str())));
                break;
            }
            case 4: {  // create
                struct stat st;
                if (::stat(Host(p).c_str(), &st) == 0) break;
                engine::Handle h;
                // Both creates are done before the comparison, and each handle is closed only if
                // its own side succeeded.
                uint32_t rc = v_->Create(p, 0, 0, &h);
                int fd = ::open(Host(p).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                Compare(label + " create", rc, Errno(fd));
                if (fd >= 0) ::close(fd);
                if (rc == 0) v_->Close(h);
                break;
            }
            default: {  // write, truncate or read an existing file
                struct stat st;
                // The host alone decides whether there is a file to work on. As the trees agree up
                // to here, the engine's Open must then succeed.
                if (::stat(Host(p).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) break;
                engine::Handle h;
                ASSERT_EQ(v_->Open(p, true, &h), 0u) << label;
                int fd = ::open(Host(p).c_str(), O_RDWR);
                ASSERT_GE(fd, 0);
                uint32_t kind = R(4);
                // A quarter of the offsets range up to 199999 and a third of the lengths up to
                // 69999, so a file can reach 269998 bytes. Writes may begin past the end, and the
                // gap must then read as zeros, as on the host.
                uint64_t offset = R(4) == 0 ? R(200000) : R(20000);
                uint32_t length = R(3) == 0 ? R(70000) : R(3000);
                if (kind <= 1) {
                    std::string data(length, '\0');
                    for (char& c : data) c = char(R(256));
                    uint32_t actual = 0;
                    ASSERT_EQ(v_->Write(h, offset, data.data(), length, &actual), 0u) << label;
                    ASSERT_EQ(::pwrite(fd, data.data(), length, off_t(offset)), ssize_t(length));
                } else if (kind == 2) {
                    // The offset serves as the new size and may shorten or lengthen the file;
                    // ftruncate fills a lengthened part with zeros, so the engine must too.
                    ASSERT_EQ(v_->Truncate(h, offset), 0u) << label;
                    ASSERT_EQ(::ftruncate(fd, off_t(offset)), 0);
                } else {
                    std::string a(length, '\0'), b(length, '\0');
                    uint32_t actual = 0;
                    ASSERT_EQ(v_->Read(h, offset, a.data(), length, &actual), 0u) << label;
                    ssize_t n = ::pread(fd, b.data(), length, off_t(offset));
                    // Short reads must match: 3000 bytes asked at offset 900 of a 1000-byte file
                    // give 100 on both sides, and past the end 0.
                    ASSERT_EQ(ssize_t(actual), n) << label;
                    a.resize(actual);
                    b.resize(size_t(n));
                    ASSERT_EQ(a, b) << label;
                }
                ::close(fd);
                ASSERT_EQ(v_->Close(h), 0u);
            }
        }
        // A failed ASSERT inside Compare returns only from Compare; this check ends the series.
        if (HasFatalFailure()) return;
        // True after operations 2500, 5000 and so on, eight times in the series.
        if ((op + 1) % 2500 == 0) {
            Checkpoint(label.c_str());
            std::map<std::string, std::string> mine, theirs;
            Tree("", &mine);
            HostTree("", &theirs);
            ASSERT_EQ(mine.size(), theirs.size()) << label;
            // Compared as a bool, so a difference does not print the contents of both trees.
            ASSERT_TRUE(mine == theirs) << label;
            entries += mine.size();
        }
    }
    // The series must have built real trees to compare.
    EXPECT_GT(entries, 40u);
    std::printf("%zu entries compared at the checkpoints\n", entries);
    fs::remove_all(host_);
}

}  // namespace
}  // namespace engine_test
