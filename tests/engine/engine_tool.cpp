// engine-tool IMAGE [--partition N]: runs the engine commands read from
// standard input on the image, one a line, for the scenarios. Names are
// the volume's bytes; \xHH stands for a byte. Commands:
//   mkdir P | rmdir P | rm P | mv FROM TO
//   put P HOSTFILE            a new file with the host file's bytes
//   append P HOSTFILE         the host file's bytes added at the end
//   trunc P SIZE
//   times P CREATION ACCESS WRITE
//   attrib P BITS
//   ea P NAME HOSTFILE        the extended attribute NAME set to the host file's bytes
//   getea P NAME              that attribute's bytes to standard output
//   eatree P PIECES LEVELS    P's list of attributes (in sectors of its own) moved
//                             behind an allocation tree, as other systems keep it:
//                             PIECES runs, LEVELS 1 or 2 (tests/engine/ea_tree.h)
//   many DIR N                files DIR/fNNNNN holding "NNNNN\n", N of them
//   unmany DIR N EVERY        removes those whose number is no multiple of EVERY
//   fill P                    one file grown until the volume is full, then small
//                             files P.0, P.1 ... in what is left
//   cat P                     the file's bytes to standard output
//   ls P                      "NAME SIZE WRITE" lines of a directory
//   crash N                   from now on, writes after the next N fail (a power cut);
//                             -1 none fail
//   writes                    "N writes" to standard output: those passed on since
//                             the last crash command
// Ends with a clean unmount. Exit 0 when every command and the unmount
// succeeded; 1 with the failing line on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/doscalls.h"
#include "tests/engine/crash_io.h"
#include "tests/engine/ea_tree.h"

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += char(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Number(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d", i);
    return b;
}

uint32_t PutBytes(engine::Volume& v, const std::string& path, const std::vector<uint8_t>& data, bool append) {
    engine::Handle h;
    uint64_t at = 0;
    if (append) {
        if (uint32_t rc = v.Open(path, true, &h)) return rc;
        engine::Stat st;
        v.StatOpen(h, &st);
        at = st.size;
    } else if (uint32_t rc = v.Create(path, 0x20, 0, &h)) {
        return rc;
    }
    uint32_t rc = 0;
    for (size_t done = 0; done < data.size() && rc == 0;) {
        uint32_t n = uint32_t(std::min<size_t>(data.size() - done, 1 << 20)), actual = 0;
        rc = v.Write(h, at + done, data.data() + done, n, &actual);
        done += actual;
    }
    uint32_t closed = v.Close(h);
    return rc ? rc : closed;
}

bool ReadHost(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

uint32_t Run(engine::Volume& v, const std::vector<std::string>& a) {
    const std::string& c = a[0];
    auto need = [&](size_t n) { return a.size() == n + 1; };
    if (c == "mkdir" && need(1)) return v.Mkdir(a[1]);
    if (c == "rmdir" && need(1)) return v.Rmdir(a[1]);
    if (c == "rm" && need(1)) return v.Unlink(a[1]);
    if (c == "mv" && need(2)) return v.Rename(a[1], a[2]);
    if ((c == "put" || c == "append") && need(2)) {
        std::vector<uint8_t> data;
        if (!ReadHost(a[2], &data)) return ERROR_FILE_NOT_FOUND;
        return PutBytes(v, a[1], data, c == "append");
    }
    if (c == "trunc" && need(2)) {
        engine::Handle h;
        if (uint32_t rc = v.Open(a[1], true, &h)) return rc;
        uint32_t rc = v.Truncate(h, std::strtoull(a[2].c_str(), nullptr, 10));
        uint32_t closed = v.Close(h);
        return rc ? rc : closed;
    }
    if (c == "times" && need(4))
        return v.SetTimes(a[1], std::atoll(a[2].c_str()), std::atoll(a[3].c_str()), std::atoll(a[4].c_str()));
    if (c == "ea" && need(3)) {
        std::vector<uint8_t> data;
        if (!ReadHost(a[3], &data)) return ERROR_FILE_NOT_FOUND;
        return v.SetEa(a[1], a[2], data);
    }
    if (c == "getea" && need(2)) {
        std::vector<uint8_t> value;
        if (uint32_t rc = v.GetEa(a[1], a[2], &value)) return rc;
        std::fwrite(value.data(), 1, value.size(), stdout);
        return 0;
    }
    if (c == "attrib" && need(2)) return v.SetAttributes(a[1], uint8_t(std::strtoul(a[2].c_str(), nullptr, 0)));
    if (c == "many" && need(2)) {
        int n = std::atoi(a[2].c_str());
        for (int i = 0; i < n; ++i) {
            std::string num = Number(i) + "\n";
            if (uint32_t rc = PutBytes(v, a[1] + "/f" + Number(i), std::vector<uint8_t>(num.begin(), num.end()), false))
                return rc;
        }
        return 0;
    }
    if (c == "unmany" && need(3)) {
        int n = std::atoi(a[2].c_str()), every = std::atoi(a[3].c_str());
        for (int i = 0; i < n; ++i)
            if (i % every != 0)
                if (uint32_t rc = v.Unlink(a[1] + "/f" + Number(i))) return rc;
        return 0;
    }
    if (c == "fill" && need(1)) {
        engine::Handle h;
        if (uint32_t rc = v.Create(a[1], 0, 0, &h)) return rc;
        std::vector<uint8_t> chunk(1 << 20, 0x5A);
        uint64_t at = 0;
        uint32_t rc = 0, actual = 0;
        while ((rc = v.Write(h, at, chunk.data(), uint32_t(chunk.size()), &actual)) == 0) at += actual;
        at += actual;
        v.Close(h);
        // Then small files until nothing is left: a file whose data finds
        // no room stays, empty, on its fnode's sector.
        engine::StatFs fs;
        for (int i = 0; v.StatVolume(&fs) == 0 && fs.freeSectors > 0; ++i) {
            engine::Handle small;
            if (v.Create(a[1] + "." + std::to_string(i), 0, 0, &small)) break;
            std::vector<uint8_t> one(100, 1);
            v.Write(small, 0, one.data(), uint32_t(one.size()), &actual);
            v.Close(small);
        }
        v.StatVolume(&fs);
        std::cerr << "filled: " << at << " bytes, " << fs.freeSectors << " sectors free\n";
        return fs.freeSectors == 0 ? 0u : uint32_t(ERROR_DISK_FULL);
    }
    if (c == "cat" && need(1)) {
        engine::Handle h;
        if (uint32_t rc = v.Open(a[1], false, &h)) return rc;
        std::vector<char> buf(1 << 20);
        uint64_t at = 0;
        uint32_t actual = 0, rc = 0;
        while ((rc = v.Read(h, at, buf.data(), uint32_t(buf.size()), &actual)) == 0 && actual) {
            std::fwrite(buf.data(), 1, actual, stdout);
            at += actual;
        }
        v.Close(h);
        return rc;
    }
    if (c == "ls" && need(1))
        return v.ReadDir(a[1], [](const engine::DirEntryInfo& e) {
            std::printf("%s %u %u\n", e.name.c_str(), e.stat.size, e.stat.write);
            return true;
        });
    if (c == "writes") {
        std::printf("%llu writes\n", static_cast<unsigned long long>(crash_io::WritesDone()));
        return 0;
    }
    if (c == "crash" && need(1)) {
        crash_io::AllowWrites(std::atoll(a[1].c_str()));
        return 0;
    }
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: engine-tool IMAGE [--partition N] < COMMANDS\n";
        return 2;
    }
    engine::MountOptions o;
    o.letter = 'E';
    o.image = argv[1];
    // The scenarios read and change what a cut left on purpose.
    o.allowDirty = true;
    if (argc == 4 && std::string(argv[2]) == "--partition") o.partition = std::atoi(argv[3]);
    std::unique_ptr<engine::Volume> v;
    if (uint32_t rc = engine::Volume::Mount(o, &v)) {
        std::cerr << "engine-tool: mount failed with status " << rc << "\n";
        return 1;
    }
    std::string line;
    int status = 0;
    bool crashing = false;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::vector<std::string> args;
        for (std::string w; in >> w;) args.push_back(Unescape(w));
        if (args.empty() || args[0][0] == '#') continue;
        if (args[0] == "crash") crashing = true;
        uint32_t rc = 0;
        if (args[0] == "eatree" && args.size() == 4) {
            // Made on the closed volume with the volume library's calls.
            engine::Stat st;
            if ((rc = v->Lookup(args[1], &st)) == 0 && (rc = v->Unmount()) == 0) {
                std::string failed = engine_test::KeepEaListInTree(o.letter, o.image, st.fnode,
                                                                   uint32_t(std::atoi(args[2].c_str())),
                                                                   uint32_t(std::atoi(args[3].c_str())));
                if (!failed.empty()) std::cerr << "engine-tool: eatree: " << failed << "\n";
                rc = engine::Volume::Mount(o, &v);
                if (!rc && !failed.empty()) rc = ERROR_INVALID_PARAMETER;
            }
        } else {
            rc = Run(*v, args);
        }
        if (rc && !crashing) {
            std::cerr << "engine-tool: " << line << ": status " << rc << "\n";
            status = 1;
            break;
        }
    }
    std::fflush(stdout);
    if (uint32_t rc = v->Unmount(); rc && !crashing) {
        std::cerr << "engine-tool: unmount failed with status " << rc << "\n";
        status = 1;
    }
    return status;
}
