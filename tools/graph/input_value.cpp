/*
 * Converts between the text of an input and its value. parse_channel_ref() throws on malformed
 * text, while kind_from_name() and parse_number() return nothing, which lets a caller try another
 * reading. format_number() goes the other way, from float to text.
 */
#include "tools/graph/input_value.h"

#include "tools/graph/input_error.h"
#include "tools/graph/kind_names.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace norvane {

bool is_channel_ref(std::string_view text) { return text.substr(0, 3) == "in:"; }

// Call this only once is_channel_ref() has accepted the text: the first three characters are
// dropped unchecked, and substr() throws std::out_of_range on anything shorter.
InputSource parse_channel_ref(std::string_view text, const std::string &where) {
    std::string_view rest = text.substr(3);
    Rate rate = Rate::audio;
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        const std::string_view suffix = rest.substr(at + 1);
        if (suffix == "control")
            rate = Rate::control;
        else if (suffix != "audio")
            throw InputError(where + ": \"" + std::string(text) + "\": the rate after @ is audio or control");
        rest = rest.substr(0, at);
    }
    int channel = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), channel);
    // from_chars() stops quietly at the first character it cannot use, so "1x" is caught only by
    // comparing `end`. "-1" parses well and is refused by the sign test; a number too large for
    // int sets `error`.
    if (rest.empty() || error != std::errc{} || end != rest.data() + rest.size() || channel < 0)
        throw InputError(where + ": \"" + std::string(text) +
                         "\" is not a channel: write in:K (K = 0, 1, ...) or in:K@control");
    return InputSource::channel_of(channel, rate);
}

std::optional<float> kind_from_name(InputKind kind, std::string_view text) {
    std::optional<int> number;
    if (kind == InputKind::window) number = window_kind_from_name(text);
    if (kind == InputKind::wavelet) number = wavelet_kind_from_name(text);
    if (!number) return std::nullopt;
    return static_cast<float>(*number);
}

std::optional<float> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string copy(text);
    char *end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod() also accepts "inf" and "nan", and turns "1e999" into infinity; the finite test
    // refuses all three.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    // Beyond the float range there is no float to become.
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(value);
}

std::string format_number(float value) {
    char text[32];
    // Whole values are printed in full here, because the loop below would settle on "1e+05" for
    // 100000.
    if (value == std::trunc(value) && std::fabs(value) < 1e9f) {
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
        return text;
    }
    // 0.25 fails to read back with one digit and succeeds with two, giving "0.25". Nine
    // significant digits are enough for any finite float, so the loop needs no fallback.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

} // namespace norvane
