// "did you mean ...?" for a misspelt unit name or label.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// " (did you mean \"X\"?)" for the candidate closest to `word`, when one is
// close enough to be a likely typo (letter case ignored); empty otherwise.
std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates);

} // namespace norvane
