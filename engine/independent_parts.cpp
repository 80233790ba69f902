/*
 * Keeps a union-find forest over unit indices that grows by one node per added unit and merges
 * sets along wires and shared buffers. Each unit takes the next index, so units go in one at a
 * time in graph order, and the parts can be read between additions. Lookups shorten the parent
 * chains as they walk, so even reading the parts writes to the forest.
 */
#include "independent_parts.h"

namespace norvane {

// Path halving: with parents 3 to 2 to 1 to 0, find(3) repoints 3 at 1 and returns 0.
std::size_t PartFinder::find(std::size_t unit) noexcept {
    while (parent_[unit] != unit) unit = parent_[unit] = parent_[parent_[unit]];
    return unit;
}

// The smaller root stays, so every set is named by its first unit.
void PartFinder::join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    parent_[b] = a;
}

void PartFinder::add(const UnitLinks &links) {
    const std::size_t u = parent_.size();
    parent_.push_back(u);
    for (const std::size_t source : links.sources) join(u, source);
    if (links.buffer == UnitLinks::Buffer::none) return;
    buffer_users_.push_back(u);
    if (links.buffer == UnitLinks::Buffer::any && !some_reach_any_) {
        // From now on every unit that reaches a buffer is in one part.
        some_reach_any_ = true;
        // The new unit is already in the list, so front() is valid even for the first user.
        for (const std::size_t user : buffer_users_) join(user, buffer_users_.front());
    } else if (some_reach_any_) {
        join(u, buffer_users_.front());
    }
    if (links.buffer == UnitLinks::Buffer::one) {
        // Only a buffer's first user is stored; joining later ones to it links them all.
        const auto [at, fresh] = first_on_buffer_.emplace(links.buffer_number, u);
        if (!fresh) join(u, at->second);
    }
}

std::vector<std::vector<std::size_t>> PartFinder::parts() {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> part_of_root(parent_.size(), none);
    std::vector<std::vector<std::size_t>> parts;
    for (std::size_t u = 0; u < parent_.size(); ++u) {
        std::size_t &part = part_of_root[find(u)];
        if (part == none) {
            part = parts.size();
            parts.emplace_back();
        }
        parts[part].push_back(u);
    }
    return parts;
}

std::vector<std::vector<std::size_t>> independent_parts(const std::vector<UnitLinks> &units) {
    PartFinder finder;
    for (const UnitLinks &links : units) finder.add(links);
    return finder.parts();
}

} // namespace norvane
