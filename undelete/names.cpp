#include "undelete/names.h"

#include "codepage/names.h"

namespace undelete {

// Deleted fnodes keep no code page index: their names are taken in the
// code page names without one are in.
void NameShower::Load(DriveRecord* drive) { codePage_ = codepage::ReadCodePages(drive).first; }

std::string NameShower::Name(const std::string& raw) { return convert_.Shown(raw, codePage_, codepage::Slash::kKept); }

std::string NameShower::Path(const std::string& raw) {
    std::string out, part;
    for (char c : raw) {
        if (c == '\\') {
            out += Name(part);
            out += '\\';
            part.clear();
        } else {
            part += c;
        }
    }
    return out + Name(part);
}

}  // namespace undelete
