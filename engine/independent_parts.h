// Splits a graph into parts that can run at the same time.
//
// Two units belong to one part when one reads the other's output, directly
// or through others, or when both can reach the same buffer. Units reach
// buffers through input 0, the chain protocol's buffer number: a constant
// there names a buffer (numbers past the world's buffers name the graph's
// local ones, so one number space covers both); a wire from a unit carries
// that unit's buffer, and the wire already joins them; a host signal there
// could name any buffer in any block, so such a unit joins every unit that
// reaches a buffer. Within a part the units keep their graph order, so each
// sees exactly the inputs it sees when the whole graph runs in order; parts
// share nothing, so the order between them does not matter.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace norvane {

struct UnitLinks {
    enum class Buffer { none, one, any } buffer = Buffer::none;
    long buffer_number = 0;           // for Buffer::one
    std::vector<std::size_t> sources; // units whose outputs this one reads (earlier ones)
};

// Finds the parts as units are added, in graph order: adding a unit costs
// about as much as its wires, so a graph of thousands of units can be asked
// for its parts after each one.
class PartFinder {
public:
    // Adds the next unit; its sources must have been added before.
    void add(const UnitLinks &links);
    std::size_t size() const { return parent_.size(); }
    // The parts, each a list of unit indices in graph order; the parts in
    // order of their first unit.
    std::vector<std::vector<std::size_t>> parts();
    // The first unit of `unit`'s part. Allocates nothing.
    std::size_t find(std::size_t unit) noexcept;

private:
    void join(std::size_t a, std::size_t b);

    std::vector<std::size_t> parent_;
    std::unordered_map<long, std::size_t> first_on_buffer_;
    std::vector<std::size_t> buffer_users_;
    bool some_reach_any_ = false;
};

std::vector<std::vector<std::size_t>> independent_parts(const std::vector<UnitLinks> &units);

} // namespace norvane
