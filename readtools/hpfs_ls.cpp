// hpfs-ls: lists a directory of an HPFS image without mounting it.
//
//   hpfs-ls [-l] [-R] [-a] [--partition N] IMAGE [PATH]
//
// Entries come in the volume's own order (ascending by upper-cased name).
// -l adds attributes, size, extended-attribute size and the modification
// time in the local time zone; -R walks subdirectories; -a shows hidden
// and system entries too. Names are shown in UTF-8.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/standard_streams.h"
#include "readtools/image.h"
#include "readtools/options.h"

namespace {

constexpr char kProgram[] = "hpfs-ls";

struct Settings {
    bool longForm = false;
    bool recursive = false;
    bool all = false;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: %s [-l] [-R] [-a] [--partition N] IMAGE [PATH]\n"
                 "List a directory of an HPFS image or device (default the root).\n\n"
                 "  -l                attributes, size, extended-attribute size, modification time\n"
                 "  -R                list subdirectories too\n"
                 "  -a                show hidden and system files\n"
                 "  --partition N     the volume is partition N (1-4 primary, 5 on logical) of the disk\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     version\n"
                 "PATH separates names with / or \\ and ignores case.\n",
                 kProgram);
}

std::string Attributes(const readtools::Entry& e) {
    std::string a = "-----";
    if (e.IsDirectory()) a[0] = 'd';
    if (e.attributes & hpfs::kAttrReadOnly) a[1] = 'r';
    if (e.attributes & hpfs::kAttrHidden) a[2] = 'h';
    if (e.attributes & hpfs::kAttrSystem) a[3] = 's';
    if (e.attributes & hpfs::kAttrArchive) a[4] = 'a';
    return a;
}

void Print(const Settings& s, const readtools::Entry& e) {
    if (!s.longForm) {
        std::printf("%s\n", e.shown.c_str());
        return;
    }
    time_t t = time_t(e.writeTime);
    tm local{};
    char when[32] = "?";
    if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("%s %10u %8u %s %s\n", Attributes(e).c_str(), e.size, e.eaSize, when, e.shown.c_str());
}

class Lister {
public:
    Lister(readtools::Image& image, const Settings& s, const std::string& imagePath)
        : image_(image), s_(s), imagePath_(imagePath) {}

    // Lists one directory; with -R its subdirectories after it.
    void Directory(uint32_t fnode, const std::string& shownPath, bool header, int depth) {
        if (header) std::printf("%s%s:\n", first_ ? "" : "\n", shownPath.c_str());
        first_ = false;
        std::vector<std::pair<uint32_t, std::string>> subdirs;
        std::string err = image_.List(fnode, [&](const readtools::Entry& e) {
            if (e.IsHidden() && !s_.all) return;
            Print(s_, e);
            if (s_.recursive && e.IsDirectory()) subdirs.emplace_back(e.fnode, e.shown);
        });
        if (!err.empty()) Complain(shownPath, err);
        // A directory nested deeper than any path can name is a loop.
        if (depth > 200) {
            if (!subdirs.empty()) Complain(shownPath, "directories nested too deep, not followed");
            return;
        }
        // A directory whose entry leads back to itself or to one above it
        // (damage) would be listed again and again, as deep as the limit.
        above_.push_back(fnode);
        for (const auto& [sub, name] : subdirs) {
            std::string path = shownPath == "/" ? "/" + name : shownPath + "/" + name;
            if (std::find(above_.begin(), above_.end(), sub) != above_.end()) {
                Complain(path, readtools::LoopText(sub));
                continue;
            }
            Directory(sub, path, true, depth + 1);
        }
        above_.pop_back();
    }

    void Complain(const std::string& path, const std::string& what) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s: %s\n", kProgram, imagePath_.c_str(), path.c_str(), what.c_str());
        damaged_ = true;
    }
    bool damaged() const { return damaged_; }

private:
    readtools::Image& image_;
    const Settings& s_;
    std::string imagePath_;
    bool first_ = true;
    bool damaged_ = false;
    std::vector<uint32_t> above_;   // the fnodes of the directories being listed, outermost first
};

}  // namespace

int main(int argc, char** argv) {
    if (!platform::SecureStandardStreams()) return platform::kExitNoStandardStreams;
    Settings s;
    int partition = 0;
    static const option longOptions[] = {
        {"partition", required_argument, nullptr, 'p'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "lRahV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'l': s.longForm = true; break;
            case 'R': s.recursive = true; break;
            case 'a': s.all = true; break;
            default:
                if (int rc = readtools::CommonOption(c, optarg, kProgram, Usage, &partition); rc >= 0) return rc;
        }
    }
    int left = argc - optind;
    if (left < 1 || left > 2) {
        Usage(stderr);
        return readtools::kExitUsage;
    }
    const std::string imagePath = argv[optind];
    const std::string path = left == 2 ? argv[optind + 1] : "/";

    readtools::Image image;
    if (std::string err = image.Open(imagePath, partition); !err.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, imagePath.c_str(), err.c_str());
        return readtools::kExitCannotOpen;
    }
    readtools::Found found;
    if (std::string err = image.Lookup(path, &found); !err.empty()) {
        std::fprintf(stderr, "%s: %s: %s: %s\n", kProgram, imagePath.c_str(), path.c_str(), err.c_str());
        return readtools::kExitDamage;
    }
    Lister lister(image, s, imagePath);
    if (!found.isDirectory) {
        Print(s, found.entry);
    } else {
        std::string shown = "/";
        for (const std::string& n : codepage::SplitTypedPath(path)) shown += (shown == "/" ? "" : "/") + n;
        lister.Directory(found.fnodeSector, shown, s.recursive, 0);
    }
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error on standard output\n", kProgram);
        return readtools::kExitDamage;
    }
    return lister.damaged() ? readtools::kExitDamage : readtools::kExitOk;
}
