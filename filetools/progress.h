// A progress line on standard error, only when that is a terminal:
// "   N files, M MiB", rewritten in place at most a few times a second and
// cleared at the end.
#pragma once

#include <cstdint>

namespace filetools {

class Progress {
public:
    Progress();
    void File();
    void Bytes(uint64_t n);
    void End();

private:
    void Show(bool force);
    bool terminal_;
    bool shown_ = false;
    uint64_t files_ = 0, bytes_ = 0;
    int64_t last_ = 0;
};

}  // namespace filetools
