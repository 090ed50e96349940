// Names on drives bound with mount=DIR, and whether DIR is a mount of the
// bound device.
#include "platform/mounted_drive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/doscalls.h"
#include "platform/drive_state.h"

namespace platform {
namespace {

std::mutex g_mutex;
// Current directory of each mount drive, as host components below DIR.
std::map<char, std::vector<std::string>>& CurrentDirs() {
    static auto* dirs = new std::map<char, std::vector<std::string>>;
    return *dirs;
}

// The mount binding a name lies on, and the part of the name after the
// drive letter.
const DriveBinding* DriveOf(const char* name, const char** rest) {
    if (!name) return nullptr;
    char letter = 0;
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        letter = char(std::toupper(static_cast<unsigned char>(name[0])));
        *rest = name + 2;
    } else {
        uint32_t number = 0, map = 0;
        DosQueryCurrentDisk(&number, &map);
        if (number < 1 || number > 26) return nullptr;
        letter = char('A' + number - 1);
        *rest = name;
    }
    const DriveBinding* b = FindDrive(letter);
    return b && !b->mountDir.empty() ? b : nullptr;
}

std::string RealDir(const std::string& dir) {
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

// The entry of directory `dir` that `component` names: an exact match,
// else the first that equals it ignoring ASCII case; "" when none does.
std::string MatchEntry(const std::string& dir, const std::string& component) {
    std::string path = dir + "/" + component;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return component;
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, component.c_str()) == 0 && std::strcmp(e->d_name, ".") != 0 &&
            std::strcmp(e->d_name, "..") != 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Lexical components of a name: '\' and '/' both separate; "." goes,
// ".." takes one off (false when none is left to take).
bool Components(const char* text, std::vector<std::string>* parts) {
    std::string part;
    for (const char* p = text;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (part == "..") {
                if (parts->empty()) return false;
                parts->pop_back();
            } else if (!part.empty() && part != ".") {
                parts->push_back(part);
            }
            part.clear();
            if (*p == 0) return true;
        } else {
            part += *p;
        }
    }
}

// Resolves the components below the mount point `root`: every directory on
// the way must exist, be no link, and belong to the mounted file system.
uint32_t Resolve(const std::string& root, const std::vector<std::string>& parts,
                 std::string* host, std::vector<std::string>* resolved) {
    struct stat rootSt;
    if (stat(root.c_str(), &rootSt) != 0 || !S_ISDIR(rootSt.st_mode)) return ERROR_PATH_NOT_FOUND;
    std::string cur = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string entry = MatchEntry(cur, parts[i]);
        if (entry.empty()) {
            if (!last) return ERROR_PATH_NOT_FOUND;
            entry = parts[i];
        } else {
            struct stat st;
            std::string path = cur + "/" + entry;
            if (lstat(path.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
            if (S_ISLNK(st.st_mode) || st.st_dev != rootSt.st_dev) return ERROR_ACCESS_DENIED;
            if (!last && !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        }
        cur += "/" + entry;
        if (resolved) resolved->push_back(entry);
    }
    *host = cur;
    return NO_ERROR;
}

uint32_t MapOn(const DriveBinding& b, const char* rest, std::string* host,
               std::vector<std::string>* resolved) {
    std::vector<std::string> parts;
    if (*rest != '\\' && *rest != '/') {
        std::lock_guard lock(g_mutex);
        parts = CurrentDirs()[b.letter];
    }
    if (!Components(rest, &parts)) return ERROR_PATH_NOT_FOUND;
    std::string root = RealDir(b.mountDir);
    if (root.empty()) return ERROR_PATH_NOT_FOUND;
    if (uint32_t rc = Resolve(root, parts, host, resolved)) return rc;
    return CheckNameLength(host->c_str());
}

// The device number of a mount point in /proc/self/mountinfo ("" when
// `dir` is no mount point). Mount points there escape blanks as \040.
bool MountDevice(const std::string& dir, unsigned* major, unsigned* minor) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string id, parent, devno, root, point;
        if (!(ss >> id >> parent >> devno >> root >> point)) continue;
        std::string unescaped;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += char(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        unsigned ma = 0, mi = 0;
        if (unescaped == dir && std::sscanf(devno.c_str(), "%u:%u", &ma, &mi) == 2) {
            *major = ma;  // the last line for a point is the mount on top
            *minor = mi;
            found = true;
        }
    }
    return found;
}

}  // namespace

uint32_t MapMountedName(const char** name, std::string* storage) {
    const char* rest = nullptr;
    const DriveBinding* b = DriveOf(*name, &rest);
    if (!b) return NO_ERROR;
    if (uint32_t rc = MapOn(*b, rest, storage, nullptr)) return rc;
    *name = storage->c_str();
    return NO_ERROR;
}

bool OnMountedDrive(const char* name) {
    const char* rest = nullptr;
    return DriveOf(name, &rest) != nullptr;
}

uint32_t SetMountedCurrentDir(const char* dir, bool* handled) {
    const char* rest = nullptr;
    const DriveBinding* b = DriveOf(dir, &rest);
    *handled = b != nullptr;
    if (!b) return NO_ERROR;
    std::string host;
    std::vector<std::string> resolved;
    if (uint32_t rc = MapOn(*b, rest, &host, &resolved)) return rc;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    std::lock_guard lock(g_mutex);
    CurrentDirs()[b->letter] = resolved;
    return NO_ERROR;
}

void ForgetMountedCurrentDirs() {
    std::lock_guard lock(g_mutex);
    CurrentDirs().clear();
}

bool MountMatchesDevice(const DriveBinding& b) {
    std::string dir = RealDir(b.mountDir);
    unsigned major = 0, minor = 0;
    if (dir.empty() || !MountDevice(dir, &major, &minor)) return false;
    struct stat dev;
    if (stat(b.path.c_str(), &dev) != 0) return false;
    if (S_ISBLK(dev.st_mode)) return ::major(dev.st_rdev) == major && ::minor(dev.st_rdev) == minor;
    if (!S_ISREG(dev.st_mode)) return false;
    // An image: mounted through a loop device backed by this very file.
    std::string node = "/sys/dev/block/";
    node += std::to_string(major) + ":" + std::to_string(minor) + "/loop/backing_file";
    std::ifstream backing(node);
    std::string file;
    if (!std::getline(backing, file)) return false;
    struct stat st;
    return stat(file.c_str(), &st) == 0 && st.st_dev == dev.st_dev && st.st_ino == dev.st_ino;
}

}  // namespace platform
