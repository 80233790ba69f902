/*
 * Converts between kind numbers and names. wavelet_name() computes a wavelet's name from its
 * number, and the reverse lookup searches those same results, so the two directions agree. The
 * window names are spelled out once per direction and must be changed together.
 */
#include "tools/graph/kind_names.h"

#include <array>

namespace norvane {

namespace {

// 9 and 9 Daubechies, 2 Haar, 11 and 11 B-spline kinds.
constexpr int wavelet_kind_count = 42;
constexpr std::array<int, 11> bspline_members{103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};

std::string wavelet_name(int kind) {
    if (kind < 0 || kind >= wavelet_kind_count) return {};
    if (kind <= 8) return "daub" + std::to_string(4 + 2 * kind);
    if (kind <= 17) return "daub" + std::to_string(4 + 2 * (kind - 9)) + "c";
    if (kind == 18) return "haar";
    if (kind == 19) return "haarc";
    // Kind 23 takes index 3 and gives bspline204; kind 34 takes index 3 in the branch below and
    // gives bspline204c.
    if (kind <= 30) return "bspline" + std::to_string(bspline_members[static_cast<std::size_t>(kind - 20)]);
    return "bspline" + std::to_string(bspline_members[static_cast<std::size_t>(kind - 31)]) + "c";
}

} // namespace

std::optional<int> window_kind_from_name(std::string_view name) {
    if (name == "none") return -1;
    if (name == "sine") return 0;
    if (name == "hann") return 1;
    return std::nullopt;
}

std::optional<int> wavelet_kind_from_name(std::string_view name) {
    for (int kind = 0; kind < wavelet_kind_count; ++kind)
        if (wavelet_name(kind) == name) return kind;
    return std::nullopt;
}

std::string window_kind_name(int kind) {
    switch (kind) {
    case -1:
        return "none";
    case 0:
        return "sine";
    case 1:
        return "hann";
    default:
        return {};
    }
}

std::string wavelet_kind_name(int kind) { return wavelet_name(kind); }

} // namespace norvane
