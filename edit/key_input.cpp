#include "edit/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace edit {

namespace {

// How long a byte after Escape may take to belong to the same key. A
// terminal sends a sequence in one write; a person cannot type that fast.
constexpr int kSequenceWaitMs = 60;

Key Make(KeyKind kind, bool ctrl = false) {
    Key k;
    k.kind = kind;
    k.ctrl = ctrl;
    return k;
}

Key Function(int n) {
    Key k;
    k.kind = KeyKind::Function;
    k.number = uint8_t(n);
    return k;
}

// "ESC [ n ~" forms.
Key Tilde(int n, bool ctrl) {
    switch (n) {
        case 1: case 7: return Make(KeyKind::Home, ctrl);
        case 4: case 8: return Make(KeyKind::End, ctrl);
        case 5: return Make(KeyKind::PageUp, ctrl);
        case 6: return Make(KeyKind::PageDown, ctrl);
        case 11: case 12: case 13: case 14: case 15: return Function(n - 10);
        case 17: case 18: case 19: case 20: case 21: return Function(n - 11);
        case 23: case 24: return Function(n - 12);
        default: return Make(KeyKind::None);
    }
}

// A final letter of CSI or SS3.
Key Letter(char c, bool ctrl, bool ss3) {
    switch (c) {
        case 'A': return Make(KeyKind::Up, ctrl);
        case 'B': return Make(KeyKind::Down, ctrl);
        case 'C': return Make(KeyKind::Right, ctrl);
        case 'D': return Make(KeyKind::Left, ctrl);
        case 'H': return Make(KeyKind::Home, ctrl);
        case 'F': return Make(KeyKind::End, ctrl);
        case 'P': return Function(1);
        case 'Q': return Function(2);
        case 'R': return Function(3);
        case 'S': return Function(4);
        case 'Z': return Make(KeyKind::BackTab);
        case 'M': return ss3 ? Make(KeyKind::Enter) : Make(KeyKind::None);  // keypad Enter
        default: return Make(KeyKind::None);
    }
}

Key Csi(ByteSource& in) {
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    bool privateMarker = false;  // "ESC [ <" and kin: mouse and other reports
    int c = in.Take(kSequenceWaitMs);
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (c == '[') {
        int f = in.Take(kSequenceWaitMs);
        if (f >= 'A' && f <= 'E') return Function(f - 'A' + 1);
        return Make(KeyKind::None);
    }
    // Parameters, intermediates, then the final byte (0x40..0x7E). Bound:
    // a run of parameter bytes without an end is dropped.
    for (int guard = 0; guard < 32; ++guard) {
        if (c < 0) return Make(KeyKind::None);
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && params[count - 1] < 10000) params[count - 1] = params[count - 1] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (count == 0) count = 1;
            ++count;
        } else if (c >= 0x3C && c <= 0x3F) {
            privateMarker = true;
        } else if (c >= 0x40 && c <= 0x7E) {
            if (privateMarker) return Make(KeyKind::None);
            // A modifier parameter m: 1 + (shift 1, alt 2, ctrl 4).
            int modifier = count >= 2 && count <= 4 ? params[1] : 0;
            bool ctrl = modifier >= 1 && ((modifier - 1) & 4);
            if (c == '~') return any ? Tilde(params[0], ctrl) : Make(KeyKind::None);
            return Letter(char(c), ctrl, false);
        }
        c = in.Take(kSequenceWaitMs);
    }
    return Make(KeyKind::None);
}

}  // namespace

int FdByteSource::Next(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? -3 : -2;
    if (r == 0) return -1;
    unsigned char b = 0;
    ssize_t n = read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -3;
    return -2;
}

int StringByteSource::Next(int) {
    if (at_ >= bytes_.size()) return -2;
    return static_cast<unsigned char>(bytes_[at_++]);
}

Key ReadKey(ByteSource& in) {
    int c = in.Take(-1);
    if (c == -3) return Make(KeyKind::Interrupted);
    if (c < 0) return Make(KeyKind::End_);
    switch (c) {
        case '\t': return Make(KeyKind::Tab);
        case '\r': case '\n': return Make(KeyKind::Enter);
        case 0x7F: case 0x08: return Make(KeyKind::Backspace);
        case 0x1B: break;
        default: {
            Key k;
            k.kind = KeyKind::Char;
            k.ch = uint8_t(c);
            return k;
        }
    }
    int next = in.Take(kSequenceWaitMs);
    if (next == 0x1B) {
        // Escape, then at once another key: each is a key of its own.
        in.GiveBack(next);
        return Make(KeyKind::Escape);
    }
    if (next == '[') return Csi(in);
    if (next == 'O') {
        int f = in.Take(kSequenceWaitMs);
        if (f < 0) return Make(KeyKind::None);
        return Letter(char(f), false, true);
    }
    // Escape and a digit: a function key on terminals without them
    // (1..9 F1..F9, 0 F10, - F11, = F12).
    if (next >= '1' && next <= '9') return Function(next - '0');
    if (next == '0') return Function(10);
    if (next == '-') return Function(11);
    if (next == '=') return Function(12);
    // A lone Escape; a byte after it that starts no sequence is dropped
    // with it (Alt+key).
    return Make(next < 0 ? KeyKind::Escape : KeyKind::None);
}

std::string KeyName(const Key& key) {
    std::string prefix = key.ctrl ? "Ctrl+" : "";
    switch (key.kind) {
        case KeyKind::None: return "none";
        case KeyKind::Char: {
            if (key.ch >= 0x20 && key.ch < 0x7F) return std::string(1, char(key.ch));
            char b[8];
            std::snprintf(b, sizeof b, "0x%02X", key.ch);
            return b;
        }
        case KeyKind::Function: {
            std::string name = "F";
            name += std::to_string(key.number);
            return name;
        }
        case KeyKind::Up: return prefix + "Up";
        case KeyKind::Down: return prefix + "Down";
        case KeyKind::Left: return prefix + "Left";
        case KeyKind::Right: return prefix + "Right";
        case KeyKind::Home: return prefix + "Home";
        case KeyKind::End: return prefix + "End";
        case KeyKind::PageUp: return prefix + "PageUp";
        case KeyKind::PageDown: return prefix + "PageDown";
        case KeyKind::Tab: return "Tab";
        case KeyKind::BackTab: return "BackTab";
        case KeyKind::Enter: return "Enter";
        case KeyKind::Escape: return "Escape";
        case KeyKind::Backspace: return "Backspace";
        case KeyKind::Interrupted: return "interrupted";
        case KeyKind::End_: return "end";
    }
    return "?";
}

}  // namespace edit
