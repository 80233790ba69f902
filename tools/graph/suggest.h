// "did you mean ...?" for a misspelt unit name or label.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// " (did you mean \"X\"?)" for the candidate closest to `word`, when one is
// close enough to be a likely typo (letter case ignored); empty otherwise.
std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates);

// Up to `count` candidates nearest to `word`, nearest first (ties in the
// candidates' order), however far they are.
std::vector<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates, std::size_t count);

// The candidate that did_you_mean() would suggest, if any.
std::optional<std::string> closest_match(std::string_view word, const std::vector<std::string> &candidates);

} // namespace norvane
