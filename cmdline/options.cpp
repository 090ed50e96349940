/*
 * Checks a numeric option value and builds the words of messages about options. Both option
 * functions read argv[at - 1], the word before getopt_long's next index, and know a long option by
 * its leading "--". Nothing is kept between calls.
 */
#include "cmdline/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace cmdline {

bool ParsePartition(const std::string& text, int* partition) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would fail a good number.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end || errno || v < 1 || v > 255) return false;
    *partition = int(v);
    return true;
}

std::string TypedOption(int letter, char** argv, int at) {
    std::string a = at > 0 ? argv[at - 1] : "";
    if (a.rfind("--", 0) == 0) return a.substr(0, a.find('='));
    if (letter > 0 && letter < 256) return std::string("-") + char(letter);
    return a;
}

std::string UnknownOption(int letter, char** argv, int at, std::string (*escape)(const std::string&)) {
    // A letter: an unknown short option, perhaps inside a bundle. Else a
    // long one, unknown or given a value it does not take.
    std::string typed = at > 0 ? argv[at - 1] : "";
    bool isLong = typed.rfind("--", 0) == 0;
    std::string text;
    // getopt_long leaves the option's own value in optopt for "--help=x" but 0 for an unknown long
    // name, so the letter tells the two apart.
    if (letter && isLong && typed.find('=') != std::string::npos) {
        text = "option ";
        text += escape(typed.substr(0, typed.find('=')));
        text += " takes no value";
        return text;
    }
    text = "unknown option ";
    if (letter && letter < 256) text += escape(std::string("-") + char(letter));
    else text += escape(typed.substr(0, typed.find('=')));
    return text;
}

std::string Printable(const std::string& text, Backslash backslash) {
    std::string out;
    for (char c : text) {
        // Without the unsigned copy, byte 0xE9 would be negative and print as more than two
        // digits.
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7E && !(c == '\\' && backslash == Backslash::kEscaped)) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace cmdline
