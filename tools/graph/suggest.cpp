/*
 * Ranks candidate names by how few single-character edits turn them into a given word.
 * edit_distance() does the measuring for both nearest(), which returns a ranked list with no
 * cut-off, and closest_match(), which returns one name or nothing. did_you_mean() only wraps the
 * latter's answer in text.
 */
#include "tools/graph/suggest.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace norvane {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Levenshtein distance, ignoring letter case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row stands in for the whole table: row[j] is the cost of turning the part of `a` read so
    // far into the first j characters of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the inner loop has already overwritten in
        // `row`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitute = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::vector<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates,
                                 std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> ranked; // distance, position
    for (std::size_t i = 0; i < candidates.size(); ++i) ranked.emplace_back(edit_distance(word, candidates[i]), i);
    // Without this clamp the middle iterator of partial_sort would pass the end. Pairs compare by
    // distance, then position, which settles ties in the candidates' order.
    count = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
    std::vector<std::string> best;
    for (std::size_t i = 0; i < count; ++i) best.push_back(candidates[ranked[i].second]);
    return best;
}

// The limit never falls below 2 edits: a word of 6 characters allows 2, one of 12 allows 4.
std::optional<std::string> closest_match(std::string_view word, const std::vector<std::string> &candidates) {
    const std::string *best = nullptr;
    std::size_t best_distance = 0;
    for (const std::string &candidate : candidates) {
        const std::size_t d = edit_distance(word, candidate);
        // Strictly less, so the earlier of two equally close candidates stays.
        if (!best || d < best_distance) {
            best = &candidate;
            best_distance = d;
        }
    }
    // A third of the word may differ; more is a different word, not a typo.
    if (!best || best_distance > std::max<std::size_t>(2, word.size() / 3)) return std::nullopt;
    return *best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates) {
    const auto best = closest_match(word, candidates);
    return best ? " (did you mean \"" + *best + "\"?)" : std::string();
}

} // namespace norvane
