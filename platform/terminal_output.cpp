// The terminal back end: cells are drawn where they stand, with relative
// cursor moves and colours, from the terminal line on which the screen
// started.
//
// Lines are counted from that start line ("virtual lines"): model row r is
// virtual line base + r, and base grows when the whole screen scrolls, so a
// scrolling screen flows down the terminal like ordinary output. The
// lowest line ever reached (the frontier) stands at or above the
// terminal's bottom, so a line more than a terminal height above it has
// left the terminal and is not drawn. Every move is relative (up, down,
// column), and new lines are opened with CR LF, which scrolls the terminal
// when needed; the terminal is never cleared.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/screen_output.h"

namespace vio {

namespace {


// Text-mode colour numbers (blue is 1, red 4) to ANSI ones (red 1, blue 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool LocaleIsUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(name);
        if (!v || !*v) continue;
        std::string s(v);
        for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return true;  // no locale named: today's terminals speak UTF-8
}

class TerminalOutput final : public ScreenOutput {
public:
    TerminalOutput(Screen* screen, FILE* out, int fd)
        : ScreenOutput(screen, out), fd_(fd), utf8_(LocaleIsUtf8()) {
        dirty_.assign(screen->Rows(), Span{});
    }

    void CellsChanged(uint16_t row, uint16_t first, uint16_t last) override {
        if (!silent_) dirty_[row].Add(first, last);
    }

    void BeforeScroll(uint16_t lines) override {
        Draw(false);
        base_ += lines;
        dirty_.erase(dirty_.begin(), dirty_.begin() + lines);
        dirty_.resize(screen_->Rows());
    }

    void BeforeClear() override {}
    void Bell() override { RingBell(); }

    void Text(const uint8_t* data, size_t len) override {
        screen_->Teletype(data, len, true);
        Draw(true);
    }

    void Sync() override { Draw(true); }

    void InputLine(const uint8_t* data, size_t len, bool echoed) override {
        if (!echoed) return;
        // The terminal showed the typed line and moved to the next line.
        static const uint8_t kNewline = '\n';
        silent_ = true;
        screen_->Teletype(data, len, true);
        screen_->Teletype(&kNewline, 1, true);
        silent_ = false;
        Follow();
    }

    void Update() override { Draw(true); }

    void Finish(bool toLineStart) override {
        Draw(true);
        // Leave the terminal below everything drawn, so that what follows
        // (the shell's prompt) does not overwrite it.
        int last = -1;
        for (int r = 0; r < screen_->Rows(); ++r)
            if (RowHasInk(r)) last = r;
        const long cursor = base_ + screen_->CursorRow();
        if (base_ + last > cursor && Visible(base_ + last)) {
            MoveTo(base_ + last, 0);
            OpenLineBelow();
        } else if (toLineStart && (tc_ != 0 || wrapPending_)) {
            OpenLineBelow();
        } else if (!RowHasInk(screen_->CursorRow()) && Visible(cursor)) {
            // A cursor left in an empty row (after a table) goes back to
            // its start, where the next line of the terminal begins.
            MoveTo(cursor, 0);
        }
        Emit();
    }

    void Resume(const uint8_t* partial, size_t len) override {
        silent_ = true;
        screen_->Teletype(partial, len, true);
        silent_ = false;
        Follow();
    }

private:
    // The terminal cursor is where the model's cursor is (the terminal
    // moved it itself).
    void Follow() {
        tv_ = base_ + screen_->CursorRow();
        tc_ = screen_->CursorCol();
        wrapPending_ = false;
        frontier_ = std::max(frontier_, tv_);
    }

    void QuerySize() {
        winsize ws{};
        if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            termRows_ = ws.ws_row;
            termCols_ = ws.ws_col;
        }
    }

    bool Visible(long v) const { return v > frontier_ || frontier_ - v <= termRows_ - 1; }

    bool RowHasInk(int row) const {
        for (uint16_t c = 0; c < screen_->Cols(); ++c) {
            const Cell& cell = screen_->At(uint16_t(row), c);
            if ((cell.ch != ' ' && cell.ch != 0) || (cell.attr & 0x70)) return true;
        }
        return false;
    }

    void Csi(long n, char final) {
        buf_ += "\x1b[";
        buf_ += std::to_string(n);
        buf_ += final;
    }

    void SetAttr(uint8_t attr) {
        if (attr == sgr_) return;
        sgr_ = attr;
        if (attr == 0x07) {
            // Plain text looks like the terminal's own text.
            buf_ += "\x1b[0m";
            return;
        }
        int fg = (attr & 0x08 ? 90 : 30) + kAnsiColour[attr & 7];
        int bg = (attr & 0x80 ? 100 : 40) + kAnsiColour[(attr >> 4) & 7];
        buf_ += "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
    }

    void OpenLineBelow() {
        SetAttr(0x07);
        buf_ += "\r\n";
        ++tv_;
        tc_ = 0;
        wrapPending_ = false;
        if (tv_ > frontier_) {
            // A line never used by this screen: make sure it is blank.
            frontier_ = tv_;
            buf_ += "\x1b[2K";
        }
    }

    void MoveTo(long v, int c) {
        if (wrapPending_) {
            buf_ += '\r';
            tc_ = 0;
            wrapPending_ = false;
        }
        if (v > tv_) {
            long down = std::min(v, frontier_) - tv_;
            if (down > 0) {
                Csi(down, 'B');
                tv_ += down;
            }
            while (tv_ < v) OpenLineBelow();
        } else if (v < tv_) {
            Csi(tv_ - v, 'A');
            tv_ = v;
        }
        if (c != tc_) {
            if (c == 0)
                buf_ += '\r';
            else
                Csi(c + 1, 'G');
            tc_ = c;
        }
    }

    void PutGlyph(uint8_t ch) {
        if (ch >= 0x20 && ch < 0x7F)
            buf_ += char(ch);
        else if (utf8_)
            buf_ += Cp437Glyph(ch);
        else
            buf_ += ch == 0 ? ' ' : '?';
    }

    void Draw(bool placeCursor) {
        QuerySize();
        for (int r = 0; r < screen_->Rows(); ++r) {
            Span d = dirty_[r];
            if (d.Empty()) continue;
            dirty_[r] = Span{};
            long v = base_ + r;
            uint16_t hi = uint16_t(std::min<int>(d.hi, termCols_));
            if (!Visible(v) || d.lo >= hi) continue;
            MoveTo(v, d.lo);
            for (uint16_t c = d.lo; c < hi; ++c) {
                const Cell& cell = screen_->At(uint16_t(r), c);
                SetAttr(cell.attr);
                PutGlyph(cell.ch);
                ++tc_;
            }
            if (tc_ >= termCols_) {
                // The terminal holds the cursor on the last column until
                // the next character; a CR before the next move settles it.
                tc_ = termCols_ - 1;
                wrapPending_ = true;
            }
        }
        if (placeCursor) {
            long v = base_ + screen_->CursorRow();
            if (Visible(v)) MoveTo(v, std::min<int>(screen_->CursorCol(), termCols_ - 1));
        }
        Emit();
    }

    void Emit() {
        SetAttr(0x07);
        if (!buf_.empty()) {
            fwrite(buf_.data(), 1, buf_.size(), out_);
            buf_.clear();
        }
        fflush(out_);
    }

    int fd_;
    bool utf8_;
    std::vector<Span> dirty_;
    std::string buf_;
    long base_ = 0;       // virtual line of model row 0
    long tv_ = 0;         // terminal cursor: virtual line and column
    int tc_ = 0;
    bool wrapPending_ = false;
    long frontier_ = 0;
    int termRows_ = 24, termCols_ = 80;
    int sgr_ = 0x07;      // the terminal starts in its own colours
    bool silent_ = false;
};

}  // namespace

std::unique_ptr<ScreenOutput> MakeTerminalOutput(Screen* screen, FILE* out, int fd) {
    return std::make_unique<TerminalOutput>(screen, out, fd);
}

}  // namespace vio
