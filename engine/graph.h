// A graph: an ordered list of unit instances run once per block.
//
// Units are constructed when added, in order, so a constructor sees the
// first output samples that earlier constructors wrote (that is how a chain
// hands its buffer number down at construction). Each input is wired to a
// constant, to a host signal that the caller fills before each block, or to
// output 0 (or another output) of an earlier unit.
#pragma once

#include "module.h"
#include "norvane_host.h"
#include "world.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace norvane {

enum class Rate : int { scalar = NV_RATE_SCALAR, control = NV_RATE_CONTROL, audio = NV_RATE_AUDIO };

struct SignalId { std::size_t index; };
struct UnitId { std::size_t index; };

// What an input is wired to.
struct Wire {
    enum class Kind { constant, signal, unit } kind = Kind::constant;
    float value = 0.0f;         // constant
    std::size_t source = 0;     // signal or unit index
    std::uint32_t output = 0;   // unit output number

    static Wire constant(float v) { return {Kind::constant, v, 0, 0}; }
    static Wire signal(SignalId s) { return {Kind::signal, 0.0f, s.index, 0}; }
    static Wire unit(UnitId u, std::uint32_t out = 0) { return {Kind::unit, 0.0f, u.index, out}; }
};

struct GraphOptions {
    int local_buffer_count = 0;
    int local_buffer_limit = 0;
};

class Graph {
public:
    Graph(const Module &module, World &world, const GraphOptions &options = {});
    ~Graph(); // destroys the units, in order, calling each registered destructor
    Graph(const Graph &) = delete;
    Graph &operator=(const Graph &) = delete;

    // A host-provided input signal: `block_size` samples at audio rate, one
    // value at control rate. Fill it through signal_data() before step().
    SignalId add_signal(Rate rate);
    float *signal_data(SignalId id);

    // Constructs a unit of kind `kind` (throws norvane::Error for an unknown
    // kind or a wire to a unit that does not come earlier). The unit runs at
    // `rate` (audio or control).
    UnitId add_unit(std::string_view kind, const std::vector<Wire> &inputs, Rate rate,
                    std::uint32_t num_outputs = 1);

    // Changes a constant input; takes effect from the next block.
    void set_constant(UnitId unit, std::uint32_t input, float value);

    // Runs each unit's calculation function once, in graph order, inside a
    // real-time section. Allocates nothing.
    void step();

    std::size_t unit_count() const { return units_.size(); }
    UnitHeader *unit(UnitId id);
    const UnitKind &kind_of(UnitId id) const;
    const float *output(UnitId id, std::uint32_t out = 0) const;
    int output_length(UnitId id) const;
    std::uint64_t blocks_run() const { return blocks_run_; }

    HostGraph *host() { return &host_graph_; }
    BufferStore &local_buffers() { return local_buffers_; }
    World &world() { return world_; }

private:
    struct Instance;
    const Module &module_;
    World &world_;
    BufferStore local_buffers_;
    HostGraph host_graph_{};
    std::vector<std::unique_ptr<float[]>> signals_;
    std::vector<Rate> signal_rates_;
    std::vector<std::unique_ptr<Instance>> units_;
    std::uint64_t blocks_run_ = 0;
};

} // namespace norvane
