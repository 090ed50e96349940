// The line back end: the screen as a stream of text lines, for pipes and
// files.
//
// The stream has a head, a position in the model up to which the screen
// has been written out: every row above it, and the cells left of it on
// its own row. Drawn cells are remembered as pending spans per row and
// written when the head passes them: when message text is printed (the
// head moves to the cursor first), before input is read, when rows scroll
// off the top and at the end. Message text itself is written as it was
// printed, so its bytes reach the stream unchanged; the model follows it
// and the head stays on the cursor. A row that changes after the head has
// passed it is written again from that row on (a redrawn screen).
#include <algorithm>
#include <vector>

#include "platform/cp437.h"
#include "platform/screen_output.h"

namespace vio {

namespace {


bool IsBlank(uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

class LineOutput final : public ScreenOutput {
public:
    LineOutput(Screen* screen, FILE* out) : ScreenOutput(screen, out) {
        pending_.assign(screen->Rows(), Span{});
    }

    void CellsChanged(uint16_t row, uint16_t first, uint16_t last) override {
        if (!followingText_) pending_[row].Add(first, last);
    }

    void BeforeScroll(uint16_t lines) override {
        // The rows that leave must be in the stream before they go.
        int firstPending = -1;
        for (int r = 0; r < lines; ++r)
            if (!pending_[r].Empty()) {
                firstPending = r;
                break;
            }
        if (row_ < lines || firstPending >= 0) {
            if (row_ >= lines) RewindTo(firstPending);
            AdvanceTo(lines, 0);
        }
        pending_.erase(pending_.begin(), pending_.begin() + lines);
        pending_.resize(screen_->Rows());
        row_ -= lines;
    }

    void BeforeClear() override {
        // Nothing drawn is lost: what was on the screen goes out, and the
        // blank screen starts on a fresh line.
        FlushAll();
        EndLineIfStarted();
        std::fill(pending_.begin(), pending_.end(), Span{});
        row_ = 0;
        col_ = 0;
    }

    void Bell() override { RingBell(); }

    void Text(const uint8_t* data, size_t len) override {
        Bring(screen_->CursorRow(), screen_->CursorCol());
        followingText_ = true;
        for (size_t i = 0; i < len; ++i) {
            uint8_t c = data[i];
            if (c == '\n') {
                // The row as it stands on the screen: text and drawing.
                Span& p = pending_[row_];
                if (!p.Empty() && p.hi > col_) EmitCells(row_, col_, p.hi);
                p = Span{};
                Put('\n');
                started_ = false;
                pad_ = 0;
            } else if (c == '\r') {
                Put('\r');
                pad_ = 0;
            } else if (c == '\a') {
                // The bell rings; it is not part of the text.
            } else {
                FlushPad();
                Put(char(c));
                started_ = true;
            }
            screen_->Teletype(&c, 1, true);
            row_ = screen_->CursorRow();
            col_ = screen_->CursorCol();
        }
        followingText_ = false;
        fflush(out_);
    }

    void Sync() override {
        Bring(screen_->CursorRow(), screen_->CursorCol());
        fflush(out_);
    }

    void InputLine(const uint8_t*, size_t, bool echoed) override {
        // The typed text is not part of standard output, but on the screen
        // it ended the line.
        if (echoed) {
            static const uint8_t kNewline = '\n';
            screen_->Teletype(&kNewline, 1, true);
        }
    }

    void Update() override {}

    void Finish(bool toLineStart) override {
        FlushAll();
        if (toLineStart) EndLineIfStarted();
        fflush(out_);
    }

    void Resume(const uint8_t* partial, size_t len) override {
        followingText_ = true;
        screen_->Teletype(partial, len, true);
        followingText_ = false;
        row_ = screen_->CursorRow();
        col_ = screen_->CursorCol();
        started_ = len > 0;
    }

private:
    void Put(char c) { fputc(c, out_); }

    void FlushPad() {
        for (; pad_ > 0; --pad_) Put(' ');
    }

    // Cells [a, b) of a row; blanks are held back until something follows
    // them on the line, so that lines carry no trailing blanks.
    void EmitCells(int row, uint16_t a, uint16_t b) {
        for (uint16_t c = a; c < b; ++c) {
            uint8_t ch = screen_->At(uint16_t(row), c).ch;
            if (IsBlank(ch)) {
                ++pad_;
                continue;
            }
            FlushPad();
            if (ch >= 0x20 && ch < 0x7F)
                Put(char(ch));
            else
                fputs(Cp437Glyph(ch), out_);
            started_ = true;
        }
        col_ = b;
    }

    void EndLine() {
        Put('\n');
        started_ = false;
        pad_ = 0;
    }

    void EndLineIfStarted() {
        if (started_) EndLine();
        pad_ = 0;
    }

    // Starts a fresh stream line for `row`: the screen above the head
    // changed, or the cursor went back.
    void RewindTo(int row) {
        EndLineIfStarted();
        row_ = row;
        col_ = 0;
    }

    // Moves the head forward to (row, col), writing the screen on the way;
    // `row` may be one past the last row.
    void AdvanceTo(int row, uint16_t col) {
        const uint16_t cols = screen_->Cols();
        while (row_ < row) {
            EmitCells(row_, col_, cols);
            pending_[row_] = Span{};
            EndLine();
            ++row_;
            col_ = 0;
        }
        if (row_ < screen_->Rows() && col > col_) {
            EmitCells(row_, col_, col);
            Span& p = pending_[row_];
            p.lo = std::max(p.lo, col);
        }
    }

    // Moves the head to (row, col), going back first when the screen
    // behind the head changed or the target lies behind it.
    void Bring(int row, uint16_t col) {
        int rewind = -1;
        for (int r = 0; r < row_ && r < screen_->Rows(); ++r)
            if (!pending_[r].Empty()) {
                rewind = r;
                break;
            }
        if (rewind < 0 && row_ < screen_->Rows() && !pending_[row_].Empty() &&
            pending_[row_].lo < col_)
            rewind = row_;
        if (rewind < 0 && (row < row_ || (row == row_ && col < col_))) rewind = row;
        if (rewind >= 0) RewindTo(rewind);
        AdvanceTo(row, col);
    }

    bool RowHasInk(int row) const {
        for (uint16_t c = 0; c < screen_->Cols(); ++c)
            if (!IsBlank(screen_->At(uint16_t(row), c).ch)) return true;
        return false;
    }

    // Everything still pending, down to the last row that shows something.
    void FlushAll() {
        int last = -1;
        for (int r = 0; r < screen_->Rows(); ++r)
            if (!pending_[r].Empty() && RowHasInk(r)) last = r;
        if (last >= 0) {
            Bring(last, screen_->Cols());
            EndLine();
            row_ = last + 1;
            col_ = 0;
        }
        std::fill(pending_.begin(), pending_.end(), Span{});
    }

    std::vector<Span> pending_;
    int row_ = 0;               // the head
    uint16_t col_ = 0;
    unsigned pad_ = 0;          // blanks held back on the current line
    bool started_ = false;      // the current stream line has characters
    bool followingText_ = false;
};

}  // namespace

std::unique_ptr<ScreenOutput> MakeLineOutput(Screen* screen, FILE* out) {
    return std::make_unique<LineOutput>(screen, out);
}

}  // namespace vio
