/*
 * Ties one volume's code page table to a converter. Load fills the table that Shown and Stored
 * use, and until then names are taken as 437. A typed path goes from StoredPath through
 * StoredNames to Stored, one name at a time.
 */
#include "codepage/volume_names.h"

namespace codepage {

void VolumeNames::Load(DriveRecord* drive) { pages_ = ReadCodePages(drive); }

std::string VolumeNames::Shown(const std::string& raw, uint8_t codePageIndex) {
    return convert_.Shown(raw, pages_.Of(codePageIndex), Slash::kEscaped);
}

bool VolumeNames::Stored(const std::string& utf8, std::string* raw) { return convert_.Typed(utf8, pages_.first, raw); }

bool VolumeNames::StoredNames(const std::string& utf8, std::vector<std::string>* raw, std::string* badName) {
    raw->clear();
    for (const std::string& name : SplitTypedPath(utf8)) {
        std::string stored;
        if (!Stored(name, &stored)) {
            *badName = name;
            return false;
        }
        raw->push_back(stored);
    }
    return true;
}

bool VolumeNames::StoredPath(const std::string& utf8, std::string* raw, std::string* badName) {
    std::vector<std::string> names;
    if (!StoredNames(utf8, &names, badName)) return false;
    std::string out;
    for (const std::string& n : names) {
        // "a/b" becomes "\a\b".
        out += '\\';
        out += n;
    }
    *raw = out.empty() ? std::string(1, '\\') : out;
    return true;
}

}  // namespace codepage
