// What the guest of driver_fill (tests/scenarios/lib.sh) reported of the
// volume it filled, one "file INODE SIZE ATIME MTIME CTIME NAME", "root
// INODE" or "time SECONDS TEXT" a line; inodes are fnode sectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

struct DriverFacts {
    struct File {
        uint32_t inode = 0, size = 0, atime = 0, mtime = 0, ctime = 0;
    };
    uint32_t root = 0;
    std::map<std::string, File> files;      // by the path the guest named
    std::map<uint32_t, std::string> times;  // seconds -> their calendar text

    // False when the file named no root or no file.
    bool Load(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string kind;
            s >> kind;
            if (kind == "root") {
                s >> root;
            } else if (kind == "file") {
                File f;
                s >> f.inode >> f.size >> f.atime >> f.mtime >> f.ctime;
                std::string name;
                std::getline(s >> std::ws, name);
                files[name] = f;
            } else if (kind == "time") {
                uint32_t t = 0;
                s >> t;
                std::string text;
                std::getline(s >> std::ws, text);
                times[t] = text;
            }
        }
        return root != 0 && !files.empty();
    }

    // A file's facts; a failure of the test case (and zeros) when the
    // guest reported none.
    const File& Of(const std::string& name) const {
        static const File none;
        auto it = files.find(name);
        EXPECT_NE(it, files.end()) << "no facts for " << name;
        return it == files.end() ? none : it->second;
    }
    std::string Time(uint32_t t) const {
        auto it = times.find(t);
        EXPECT_NE(it, times.end()) << "no calendar text for " << t;
        return it == times.end() ? "" : it->second;
    }
};

}  // namespace testsupport
