#include "tools/graph/suggest.h"

#include "tools/graph/work_counts.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace norvane {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The cells one call may still fill.
class Budget {
public:
    bool take(std::uint64_t cells) {
        if (cells > left_) return false;
        left_ -= cells;
        work_counts().edit_cells += cells;
        return true;
    }

private:
    std::uint64_t left_ = most_cells_per_call;
};

struct Distance {
    std::size_t whole; // to the candidate
    std::size_t start; // to the nearest start of the candidate
};

// Levenshtein distances of `a` to `b` and to b's starts, letter case
// ignored, computed only within `band` of the diagonal: any distance above
// `band` comes out as band + 1. Empty when the budget cannot pay for it.
//
//          b: j = 0 1 2 3 4 5 6
//   a: i = 0   [0 1 2]. . . .      a cell (i, j) is filled only when
//          1   [1 . . .]. . .      |i - j| <= band; those outside count
//          2    [. . . . .]. .     as band + 1, which no path through
//          3      [. . . . .].     them can beat
std::optional<Distance> banded_distance(std::string_view a, std::string_view b, std::size_t band, Budget &budget) {
    const std::size_t far = band + 1;
    const std::uint64_t cells = static_cast<std::uint64_t>(a.size() + 1) * std::min(b.size() + 1, 2 * band + 1);
    if (!budget.take(cells)) return std::nullopt;
    std::vector<std::size_t> row(b.size() + 1, far);
    for (std::size_t j = 0; j <= std::min(b.size(), band); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t first = i > band ? i - band : 0;
        const std::size_t last = std::min(b.size(), i + band);
        if (first > last) break;
        std::size_t diagonal = first > 0 ? row[first - 1] : row[0];
        if (first == 0) row[0] = std::min(i, far);
        else row[first - 1] = far;
        for (std::size_t j = std::max<std::size_t>(first, 1); j <= last; ++j) {
            const std::size_t above = row[j];
            const std::size_t substitute = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitute, far});
            diagonal = above;
        }
    }
    Distance distance{far, far};
    if (a.size() <= b.size() + band) distance.whole = row[b.size()];
    const std::size_t from = a.size() > band ? a.size() - band : 0;
    for (std::size_t j = from; j <= std::min(b.size(), a.size() + band); ++j)
        distance.start = std::min(distance.start, row[j]);
    return distance;
}

std::size_t typo_distance(std::size_t length) {
    if (length <= 5) return 1;
    if (length <= 8) return 2;
    return 3;
}

// A start shorter than this matches too much ("WT" begins nine names).
constexpr std::size_t shortest_start = 4;

} // namespace

std::vector<std::string> nearest(std::string_view word, const std::vector<std::string> &candidates,
                                 std::size_t count) {
    word = word.substr(0, longest_compared);
    Budget budget;
    constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::size_t, std::size_t>> ranked; // distance, position
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string_view candidate = std::string_view(candidates[i]).substr(0, longest_compared);
        const auto d = banded_distance(word, candidate, std::max(word.size(), candidate.size()), budget);
        ranked.emplace_back(d ? d->whole : unknown, i);
    }
    count = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
    std::vector<std::string> best;
    for (std::size_t i = 0; i < count; ++i) best.push_back(candidates[ranked[i].second]);
    return best;
}

std::optional<std::string> closest_match(std::string_view word, const std::vector<std::string> &candidates) {
    if (word.empty() || word.size() > longest_compared) return std::nullopt;
    const std::size_t allowed = typo_distance(word.size());
    Budget budget;
    const std::string *best = nullptr;
    std::pair<std::size_t, std::size_t> best_rank{allowed + 1, 0}; // distance, then whole before start
    for (const std::string &candidate : candidates) {
        if (candidate.size() > longest_compared) continue;
        const auto d = banded_distance(word, candidate, allowed, budget);
        if (!d) break;
        std::pair<std::size_t, std::size_t> rank{d->whole, 0};
        if (word.size() >= shortest_start && d->start < d->whole) rank = {d->start, 1};
        if (rank < best_rank) {
            best = &candidate;
            best_rank = rank;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates) {
    const auto best = closest_match(word, candidates);
    return best ? " (did you mean \"" + *best + "\"?)" : std::string();
}

} // namespace norvane
