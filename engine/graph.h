// A graph: an ordered list of unit instances run once per block.
//
// Units are constructed when added, in order, so a constructor sees the
// first output samples that earlier constructors wrote (that is how a chain
// hands its buffer number down at construction). Each input is wired to a
// constant, to a host signal that the caller fills before each block, or to
// output 0 (or another output) of an earlier unit.
//
// With more than one thread (GraphOptions::threads) each block runs the
// graph's independent parts (independent_parts.h) side by side on a worker
// pool (worker_pool.h), each part's units in graph order: every unit sees
// exactly what it would see if the whole graph ran in order.
//
// step(n) runs n blocks at once: one hand-out to the threads for the n
// blocks instead of one a block. A part runs its units block after block,
// in graph order, before the thread takes its next part; parts share
// nothing, and the world holds no state that changes from block to block
// (no block counter, no clock), so a part that runs ahead of another sees
// what it would see in graph order. What crosses the run's edge has room
// for every block of it: the host signals (signal_data(id, b)) and the
// outputs the host keeps (keep_output, output(id, out, b)).
#pragma once

#include "independent_parts.h"
#include "module.h"
#include "worker_pool.h"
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
    // Threads that run the graph's independent parts in each block (the
    // caller of step() among them). 1 runs every unit in graph order on the
    // calling thread; more gives the same outputs, bit for bit.
    int threads = 1;
    // The most blocks one step() can run: the host signals and the kept
    // outputs get room for this many.
    int run_blocks = 1;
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
    // Block `block` of the next run (0 for step() of one block).
    float *signal_data(SignalId id, int block = 0);
    int run_blocks() const { return run_blocks_; }

    // Keeps output `out` of `unit` for every block of a run, for output(id,
    // out, block). [construction]
    void keep_output(UnitId unit, std::uint32_t out = 0);

    // Constructs a unit of kind `kind` (throws norvane::Error for an unknown
    // kind or a wire to a unit that does not come earlier). The unit runs at
    // `rate` (audio or control).
    UnitId add_unit(std::string_view kind, const std::vector<Wire> &inputs, Rate rate,
                    std::uint32_t num_outputs = 1);

    // Changes a constant input; takes effect from the next block. A change
    // of input 0 that names another buffer makes a graph with several parts
    // run its units in graph order from then on. [between blocks, on the
    // thread that calls step()]
    void set_constant(UnitId unit, std::uint32_t input, float value);

    // Runs each unit's calculation function once, inside a real-time
    // section: in graph order, or with several threads each independent
    // part (independent_parts.h) in graph order on one of them. Allocates
    // nothing, takes no lock. [audio-thread]
    void step() { step(1); }
    // Runs `blocks` blocks (1 up to run_blocks()); block b reads
    // signal_data(id, b), and kept outputs of each block stay readable
    // through output(id, out, b). Changes between blocks (set_constant, the
    // buffers) can only come between runs. [audio-thread]
    void step(int blocks);

    // The parts that step() hands out to the threads; 1 when it runs the
    // units in graph order on the calling thread. Draws the parts of units
    // added since the last call (without allocating).
    std::size_t part_count() {
        if (parts_stale_) plan_parts();
        return parts_.size() > 1 && workers_ && !in_graph_order_ ? parts_.size() : 1;
    }
    int threads() const { return workers_ ? workers_->threads() : 1; }
    // The worker pool, or nullptr with one thread.
    WorkerPool *workers() { return workers_.get(); }

    std::size_t unit_count() const { return units_.size(); }
    UnitHeader *unit(UnitId id);
    const UnitKind &kind_of(UnitId id) const;
    // The output in the last block run.
    const float *output(UnitId id, std::uint32_t out = 0) const;
    // A kept output in block `block` of the last run; an output that is
    // not kept has only the last block's.
    const float *output(UnitId id, std::uint32_t out, int block) const;
    int output_length(UnitId id) const;
    std::uint64_t blocks_run() const { return blocks_run_; }

    HostGraph *host() { return &host_graph_; }
    BufferStore &local_buffers() { return local_buffers_; }
    World &world() { return world_; }

private:
    struct Instance;
    // A part as step() runs it: `count` units of part_units_ from `first`
    // on, in order; `lead` is its first unit's graph position.
    struct Part {
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t lead = 0;
    };
    void reserve_parts();
    // Lays the parts out in the storage add_unit reserved. [audio-thread]
    void plan_parts() noexcept;
    static void run_part(void *graph, std::size_t part) noexcept;
    // Block `block` of the run for one unit: its signal inputs pointed at
    // that block, the calculation, its kept outputs saved.
    static void run_unit(Instance &instance, int block) noexcept;

    const Module &module_;
    World &world_;
    BufferStore local_buffers_;
    HostGraph host_graph_{};
    std::vector<std::unique_ptr<float[]>> signals_;
    std::vector<Rate> signal_rates_;
    std::vector<std::unique_ptr<Instance>> units_;
    std::uint64_t blocks_run_ = 0;
    int run_blocks_ = 1;
    int run_length_ = 1; // blocks of the run in progress
    std::unique_ptr<WorkerPool> workers_;
    std::vector<Part> parts_;
    std::vector<Instance *> part_units_; // every part's units, part after part
    bool in_graph_order_ = false;        // set when a change could tie two parts
    PartFinder part_finder_;
    bool parts_stale_ = false;            // units were added since plan_parts()
    std::vector<std::size_t> part_of_root_; // scratch of plan_parts(), by unit
    std::vector<std::size_t> part_filled_;  // scratch of plan_parts(), by part
};

} // namespace norvane
