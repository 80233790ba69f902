#include "tools/graph/shown_name.h"

#include <cstdio>

namespace norvane {

namespace {

constexpr std::size_t longest_shown = 80;

// Escapes one byte onto `out`, or copies it; the bytes of UTF-8 (128 and
// over) pass, but DEL and the C0 controls do not. A tab or newline in a
// name shows as \t or \n.
void append_escaped(std::string &out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
        out += c;
        return;
    }
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        out += code;
    }
}

} // namespace

std::string shown_name(std::string_view name) {
    std::string out;
    const std::size_t kept = name.size() > longest_shown ? longest_shown : name.size();
    // Not in the middle of a UTF-8 sequence.
    std::size_t end = kept;
    if (kept < name.size())
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    for (std::size_t i = 0; i < end; ++i) append_escaped(out, name[i]);
    if (end < name.size()) out += "... (" + std::to_string(name.size()) + " bytes)";
    return out;
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) append_escaped(out, c);
    return out;
}

} // namespace norvane
