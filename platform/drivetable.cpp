// The drive table: letters bound with --drive, kept for the whole process.
//
// The table lives in the platform library so that every program and
// library loaded into a process sees the same bindings.
#include "platform/drivetable.h"
#include "platform/drive_state.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace platform {
namespace {

// Printed after every --drive error. The option list is repeated in ParseBinding's unknown-option
// message and in DriveOptionsHelp, so a new option has to be added in all three.
constexpr char kForm[] = "LETTER=PATH[,part=N][,removable][,faults=FILE][,mount=DIR]";

// Keys are upper-case letters. The map compares them exactly, so whoever stores or looks up a
// letter must fold its case first.
std::map<char, DriveBinding>& Table() {
    // Never destroyed: exit handlers still close bound drives at exit.
    static auto* table = new std::map<char, DriveBinding>;
    return *table;
}

// Base 0 lets strtoll read 16, 0x10 and 020 as the same number. The whole text must be used up, so
// "12x" fails, and *out is set only on success.
bool ParseInt64(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// "<first>" or "<first>-<last>"; either bound may be negative, so the range
// dash is the first '-' that follows a digit.
bool ParseRange(const std::string& text, int64_t* first, int64_t* last) {
    size_t dash = std::string::npos;
    // Starts at 1 so that the minus sign of a negative first bound is not taken for the dash. In
    // "-5--2" the dash is found at index 2, giving -5 and -2.
    for (size_t i = 1; i < text.size(); ++i) {
        // Hex digits count too, so that "0x1A-0x1F" splits after the A.
        if (text[i] == '-' && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) {
            dash = i;
            break;
        }
    }
    if (dash == std::string::npos) {
        if (!ParseInt64(text, first)) return false;
        *last = *first;
        return true;
    }
    return ParseInt64(text.substr(0, dash), first) && ParseInt64(text.substr(dash + 1), last) &&
           *first <= *last;
}

// Kinds add up: "read,verify" sets both flags. "any" stands for read, write and verify, and flush
// has to be named itself. An unknown or empty word fails, possibly with some flags already set, so
// the caller must drop the rule.
bool ParseKinds(const std::string& text, FaultRule* rule) {
    std::stringstream ss(text);
    std::string kind;
    bool any = false;
    while (std::getline(ss, kind, ',')) {
        if (kind == "read") rule->read = true;
        else if (kind == "write") rule->write = true;
        else if (kind == "verify") rule->verify = true;
        else if (kind == "flush") rule->flush = true;
        else if (kind == "any") rule->read = rule->write = rule->verify = true;
        else return false;
        any = true;
    }
    return any;
}

// A fault file must be a regular file: a directory opens as a stream on
// Linux and reads as empty, which would bind the drive with no faults at
// all instead of the ones meant.
bool ReadFile(const std::string& path, std::string* text, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::strerror(errno ? errno : EACCES);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    // An empty file passes: inserting nothing sets the fail bit on ss, not on in, and the result
    // is an empty text with no rules.
    if (in.bad()) {
        *why = "read error";
        return false;
    }
    return true;
}

// "LETTER=PATH[,part=N][,removable][,faults=FILE]". The first comma ends
// the path: options must be known, so a misspelt one is an error rather
// than part of a file name that then fails to open.
bool ParseBinding(const std::string& spec, DriveBinding* out, std::string* error) {
    // Only the first '=' splits, so the path may hold more of them. "c=disk.img,part=2" gives
    // letter C, path "disk.img" and one option, "part=2".
    size_t eq = spec.find('=');
    if (eq == std::string::npos) {
        *error = "expected LETTER=PATH, got \"" + spec + "\"";
        return false;
    }
    // Messages are built on named strings, never on a temporary with a
    // literal in front: GCC 12 then warns of an overlapping copy that
    // cannot happen (-Wrestrict, GCC bug 105651).
    const std::string typed = spec.substr(0, eq);
    std::string letter = typed;
    if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
        *error = "\"" + typed + "\" is not a drive letter";
        return false;
    }
    // Filled locally and moved to *out at the very end, so a failing option leaves the caller's
    // binding untouched.
    DriveBinding b;
    b.letter = char(std::toupper(static_cast<unsigned char>(letter[0])));
    std::string rest = spec.substr(eq + 1);
    size_t comma = rest.find(',');
    b.path = rest.substr(0, comma);
    if (b.path.empty()) {
        *error = std::string("no image or device given for ") + b.letter + ":";
        return false;
    }
    std::set<std::string> given;
    // comma is the one in front of the current option and next the one behind it, npos at the
    // last. A trailing comma yields an empty option, which ends up as an unknown-option error.
    while (comma != std::string::npos) {
        size_t next = rest.find(',', comma + 1);
        std::string opt = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        // Two values for one option leave it open which was meant; the
        // drive is not bound on a guess.
        std::string name = opt.substr(0, opt.find('=') == std::string::npos ? std::string::npos : opt.find('=') + 1);
        // The name keeps its '=', so "part=1" and "part=2" both become "part=" and collide, while
        // "removable" is compared whole.
        if (!given.insert(name).second) {
            *error = name + " is given twice for " + std::string(1, b.letter) + ": (in \"" + spec + "\")";
            return false;
        }
        if (opt == "removable") {
            b.removable = true;
        } else if (opt.rfind("part=", 0) == 0) {
            const std::string number = opt.substr(5);
            int64_t n = 0;
            if (!ParseInt64(number, &n) || n < 1 || n > 255) {
                *error = "part= needs a partition number from 1 to 255, got \"" + number + "\"";
                return false;
            }
            b.partition = int(n);
        } else if (opt.rfind("faults=", 0) == 0) {
            b.faultsFile = opt.substr(7);
            std::string text, why = "no file named";
            // With an empty name ReadFile is not called, and why keeps its initial "no file named"
            // for the message.
            if (b.faultsFile.empty() || !ReadFile(b.faultsFile, &text, &why)) {
                *error = "cannot read fault file \"" + b.faultsFile + "\": " + why + "; faults= names a file of rules";
                return false;
            }
            if (!ParseFaults(text, &b.faults, &why)) {
                *error = b.faultsFile + ": " + why;
                return false;
            }
        } else if (opt.rfind("mount=", 0) == 0) {
            b.mountDir = opt.substr(6);
            struct stat st {};
            // Checks only that the directory exists at this moment, not that a volume is mounted
            // on it.
            if (b.mountDir.empty() || ::stat(b.mountDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *error = "mount= needs the directory the volume is mounted on, got \"" + b.mountDir + "\"";
                return false;
            }
        } else {
            *error = "unknown drive option \"" + opt + "\" (known: part=N, removable, faults=FILE, mount=DIR)";
            return false;
        }
    }
    *out = std::move(b);
    return true;
}

}  // namespace

// All or nothing: *out is replaced only after the last line has parsed, so a malformed line leaves
// the caller's rules as they were.
bool ParseFaults(const std::string& text, std::vector<FaultRule>* out, std::string* error) {
    std::vector<FaultRule> rules;
    std::stringstream ss(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(ss, line)) {
        // Blank and comment lines are counted as well, so the number in the message matches the
        // line in the file.
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        std::stringstream fields(line);
        std::string range, kinds, code, extra;
        // Fields are split at white space, so a list of kinds must not contain any: "5 read, write
        // 23" has four fields and is refused.
        fields >> range >> kinds >> code;
        FaultRule rule;
        int64_t err = 0;
        // "10-19 read,verify 23" covers sectors 10 to 19, both ends included, with error 23. Error
        // 0 is refused because it is NO_ERROR, which would report a failing sector as a success.
        bool ok = !code.empty() && !(fields >> extra) && ParseRange(range, &rule.first, &rule.last) &&
                  ParseKinds(kinds, &rule) && ParseInt64(code, &err) && err > 0 && err <= 0xFFFF;
        if (!ok) {
            *error = "line " + std::to_string(lineNo) + ": expected \"<first>[-<last>] <read|write|verify|flush|any> <error>\", got \"" + line + "\"";
            return false;
        }
        rule.error = uint32_t(err);
        rules.push_back(rule);
    }
    *out = std::move(rules);
    return true;
}

// Walks argv from index 1 and stops at the first argument that is not a drive option. Bindings
// gather in parsed and reach the table only when all are good, so an error leaves both the table
// and argv unchanged.
ParseResult ParseDriveOptions(int* argc, char*** argv) {
    int n = *argc;
    char** v = *argv;
    int i = 1;
    std::map<char, DriveBinding> parsed;
    bool help = false;
    while (i < n && v[i]) {
        std::string arg = v[i];
        std::string spec;
        if (arg == "--help") {
            // Only noted, and the scan goes on: a malformed --drive after --help still returns
            // Error.
            help = true;
            ++i;
            continue;
        } else if (arg == "--") {
            // The "--" is consumed too, which lets a program receive an argument of its own that
            // looks like --drive.
            ++i;
            break;
        } else if (arg == "--drive") {
            if (i + 1 >= n || !v[i + 1]) {
                std::fprintf(stderr, "--drive needs a binding; the form is %s\n", kForm);
                return ParseResult::Error;
            }
            spec = v[i + 1];
            i += 2;
        } else if (arg.rfind("--drive=", 0) == 0) {
            spec = arg.substr(8);
            ++i;
        } else {
            break;
        }
        DriveBinding b;
        std::string error;
        if (!ParseBinding(spec, &b, &error)) {
            std::fprintf(stderr, "--drive: %s; the form is %s\n", error.c_str(), kForm);
            return ParseResult::Error;
        }
        // Looks only at this command line; a letter already in the table from an earlier call is
        // replaced below.
        if (parsed.count(b.letter)) {
            std::fprintf(stderr, "--drive: drive %c: is bound twice; bind each letter once\n", b.letter);
            return ParseResult::Error;
        }
        parsed[b.letter] = std::move(b);
    }
    for (auto& [letter, b] : parsed) Table()[letter] = std::move(b);
    // The program's own arguments follow argv[0] directly.
    int removed = i - 1;
    // With "prog --drive C=x a b", n is 5 and removed is 2, so a and b move to indexes 1 and 2.
    // The bound k + removed <= n also moves the null pointer at argv[argc], which must therefore
    // be there.
    for (int k = 1; k + removed <= n; ++k) v[k] = v[k + removed];
    *argc = n - removed;
    return help ? ParseResult::Help : ParseResult::Ok;
}

const char* DriveOptionsHelp() {
    return "Drive options (before the program's own arguments):\n"
           "  --drive LETTER=PATH[,part=N][,removable][,faults=FILE][,mount=DIR]\n"
           "      bind drive LETTER: to an image file or block device.\n"
           "      part=N     partition N of a partitioned medium (1-4 primary,\n"
           "                 5 and up the logical drives); default: the first\n"
           "                 partition of type 7\n"
           "      removable  the medium is removable (a diskette drive when it\n"
           "                 holds at most 2880 KB)\n"
           "      faults=FILE  sectors that fail: lines \"<first>[-<last>]\n"
           "                 <read|write|verify|flush|any> <error number>\"\n"
           "      mount=DIR  the volume is mounted on DIR: its files are reached\n"
           "                 through the mount, its sectors read from PATH\n"
           "  --help  show this help\n";
}

// The pointer leads into the table itself. Adding other letters does not disturb it, binding the
// same letter again changes what it shows, and after ClearDrives it must not be used.
const DriveBinding* FindDrive(char letter) {
    char up = char(std::toupper(static_cast<unsigned char>(letter)));
    auto it = Table().find(up);
    return it == Table().end() ? nullptr : &it->second;
}

// Works on a copy because the key must be the folded letter, and the stored letter has to agree
// with the key.
void BindDrive(const DriveBinding& binding) {
    DriveBinding b = binding;
    b.letter = char(std::toupper(static_cast<unsigned char>(b.letter)));
    Table()[b.letter] = std::move(b);
}

void ClearDrives() {
    Table().clear();
    ResetCurrentDrive();
    ForgetMountedCurrentDirs();
}

}  // namespace platform
