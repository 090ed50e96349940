// Keys from a terminal: the bytes a terminal sends for a key press, turned
// into one key each.
//
// Function keys, arrows, Home, End, Page Up/Down and Shift+Tab arrive as
// escape sequences, in the forms xterm, tmux/screen, rxvt and the Linux
// console send (CSI "ESC [", SS3 "ESC O", with or without modifiers).
// A lone Escape is told from the start of a sequence by a short wait for
// the next byte. Sequences that name no key are swallowed whole, so their
// bytes are never taken for typed characters. Escape followed by 1..9, 0,
// - or = stands for F1..F12, for terminals without function keys.
#pragma once

#include <cstdint>
#include <string>

namespace edit {

enum class KeyKind : uint8_t {
    None,       // nothing (a swallowed sequence); read again
    Char,       // a typed byte in `ch` (printable or a control character)
    Function,   // F1..F12 in `number`
    Up, Down, Left, Right, Home, End, PageUp, PageDown,
    Tab, BackTab, Enter, Escape, Backspace,
    Interrupted,  // a signal woke the read (redraw or resize pending)
    End_,         // end of input
};

struct Key {
    KeyKind kind = KeyKind::None;
    uint8_t ch = 0;       // Char
    uint8_t number = 0;   // Function: 1..12
    bool ctrl = false;    // Ctrl held with a cursor key (Ctrl+PgDn ...)
};

// Where key bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next byte, waiting at most `timeoutMs` (negative: for ever).
    // -1 nothing came in time, -2 end of input, -3 a signal interrupted
    // the wait.
    virtual int Next(int timeoutMs) = 0;

    // A byte read too far (the Escape that begins the next key), given
    // back before anything else is read.
    int Take(int timeoutMs) {
        if (back_ >= 0) {
            int b = back_;
            back_ = -1;
            return b;
        }
        return Next(timeoutMs);
    }
    void GiveBack(int b) { back_ = b; }

private:
    int back_ = -1;
};

// A file descriptor (the terminal).
class FdByteSource final : public ByteSource {
public:
    explicit FdByteSource(int fd) : fd_(fd) {}
    int Next(int timeoutMs) override;

private:
    int fd_;
};

// Bytes held in memory (tests, scripted runs); ends with End_.
class StringByteSource final : public ByteSource {
public:
    explicit StringByteSource(std::string bytes) : bytes_(std::move(bytes)) {}
    int Next(int timeoutMs) override;
    bool Done() const { return at_ >= bytes_.size(); }

private:
    std::string bytes_;
    size_t at_ = 0;
};

// Reads one key.
Key ReadKey(ByteSource& source);

// Its name, for tests and messages ("F2", "Up", "Ctrl+PageDown", "a").
std::string KeyName(const Key& key);

}  // namespace edit
