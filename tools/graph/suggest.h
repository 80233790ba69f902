// "did you mean ...?" for a misspelt unit name or label.
//
// Names come from files and network packets, so the work is bounded
// whatever they hold: names longer than longest_compared get no
// suggestion, each comparison fills only a band of its table, and one call
// fills at most most_cells_per_call cells in all (work_counts() counts
// them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

constexpr std::size_t longest_compared = 256;
constexpr std::uint64_t most_cells_per_call = std::uint64_t{1} << 22;

// " (did you mean \"X\"?)" for the candidate closest to `word`, when one is
// close enough to be a likely typo (letter case ignored); empty otherwise.
std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates);

// Up to `count` candidates nearest to `word`, nearest first (ties in the
// candidates' order), however far they are; candidates the call's budget
// leaves uncompared rank last.
std::vector<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates, std::size_t count);

// The candidate that did_you_mean() would suggest, if any: the nearest
// within a small edit distance (1 for words of up to 5 characters, 2 up to
// 8, 3 for longer ones), either of the whole name or of its start, so that
// a name cut short ("WT_Sofft") finds the one it began.
std::optional<std::string> closest_match(std::string_view word, const std::vector<std::string> &candidates);

} // namespace norvane
