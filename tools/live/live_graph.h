// A built graph made ready to run inside an audio server's process
// callback.
//
// Everything that needs memory happens in the constructor, on the thread
// that builds the graph: the port tables, the queues, the published
// outputs. `process` then runs as many blocks as one period holds, in runs
// of up to 64 blocks (Graph::step(n)), applies the queued input changes
// before each run and publishes what other threads may read (blocks run,
// the latest output 0 of every unit, the peak time spent per period)
// through atomics.
//
//   period of P frames, block size B, P = n * B
//   | block 0 | block 1 | ... | block n-1 |   one run when n <= 64
//     ^ changes queued so far are applied before each run
#pragma once

#include "tools/graph/built_graph.h"
#include "console_queue.h"
#include "control_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvane::live {

class LiveGraph {
public:
    // Takes over `built` (units constructed at the server's sample rate).
    // [construction]
    explicit LiveGraph(BuiltGraph built);
    ~LiveGraph();
    LiveGraph(const LiveGraph &) = delete;
    LiveGraph &operator=(const LiveGraph &) = delete;

    const GraphDesign &design() const { return built_.design; }
    int block_size() const { return built_.block_size(); }
    double sample_rate() const { return built_.world->sample_rate(); }
    // The audio channel K that each input port carries, ascending: port i
    // is channel input_channels()[i]. Empty for a graph without "in:K".
    const std::vector<int> &input_channels() const { return input_channels_; }
    // One output port per entry of the graph's outputs, in that order.
    std::size_t output_count() const { return built_.outputs.size(); }
    // Graph position of unit `id`, or -1.
    int position(const std::string &id) const { return built_.design.position(id); }

    // Threads that run the graph in each period, and the independent parts
    // they share out (1 when the units run in graph order on one thread).
    int threads() const { return built_.graph->threads(); }
    std::size_t parts() const { return built_.graph->part_count(); }
    // Gives the worker threads SCHED_FIFO at `priority`; returns how many
    // got it. [construction]
    int set_worker_priority(int priority) {
        WorkerPool *workers = built_.graph->workers();
        return workers ? workers->set_realtime_priority(priority) : 0;
    }

    // Whether a period of `frames` can run: a whole number of blocks.
    bool accepts_period(std::uint32_t frames) const noexcept;

    // Runs one period. `inputs[i]` holds `frames` samples of input port i,
    // `outputs[o]` receives `frames` samples of output o. A period that is
    // not a whole number of blocks runs nothing, writes silence, counts as
    // refused and returns false; so does every period after halt(), without
    // counting. [audio-thread]
    bool process(const float *const *inputs, float *const *outputs, std::uint32_t frames) noexcept;

    // From now on every period writes silence and runs no unit: called
    // before the client deactivates, so that an overloaded graph stops
    // taking the server's time. [any thread]
    void halt() noexcept { halted_.store(true, std::memory_order_relaxed); }
    bool halted() const noexcept { return halted_.load(std::memory_order_relaxed); }

    // Queues a change for the audio thread; false when the queue is full.
    // The indices must be valid (the control side checks them). [control
    // thread: the one producer]
    bool queue_change(const ControlChange &change) noexcept { return changes_->push(change); }

    // [any thread]
    std::uint64_t blocks_run() const noexcept { return blocks_run_.load(std::memory_order_relaxed); }
    // Sample 0 of output 0 of the unit at `position` in the last block run;
    // 0 before any block. Sample 0 is where every unit writes its value: a
    // chain value or detector output even when the unit runs at audio rate.
    float latest_output(std::size_t position) const noexcept;
    // Longest time spent in `process` as a share of the period's duration.
    float peak_share() const noexcept { return peak_share_.load(std::memory_order_relaxed); }
    std::uint64_t refused_periods() const noexcept { return refused_.load(std::memory_order_relaxed); }
    // Frames of the last refused period.
    std::uint32_t refused_frames() const noexcept { return refused_frames_.load(std::memory_order_relaxed); }
    // Counted by the server's xrun notification. [any thread]
    void note_xrun() noexcept { xruns_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }
    // OSC replies left out because a packet's replies would have outgrown
    // it (osc_protocol.h); counted where the packet is answered, so that
    // /status and the live command's summary can tell them. [any thread]
    void note_unsent_replies(std::uint64_t count) noexcept {
        unsent_replies_.fetch_add(count, std::memory_order_relaxed);
    }
    std::uint64_t unsent_replies() const noexcept { return unsent_replies_.load(std::memory_order_relaxed); }

    // Where the module's messages go while the graph runs live.
    ConsoleQueue &console() { return *console_; }

    // Destroys the units (their destructors return what they took from the
    // pool) and returns how many pool blocks are still live: 0 unless a unit
    // leaked. Call once no period runs any more. [construction]
    std::size_t destroy_units();

private:
    // One block of a run: frames from `offset` of the period, block
    // `run_block` of the graph's run.
    void feed_inputs(const float *const *inputs, std::size_t offset, int run_block) noexcept;
    void collect_outputs(float *const *outputs, std::size_t offset, int run_block) noexcept;
    void apply_changes() noexcept;
    void publish() noexcept;

    // Where each block's samples come from and go to, looked up once here
    // so that the audio thread follows plain pointers.
    struct InputFeed {
        float *signal;     // the host signal's samples, block 0 of a run
        std::size_t port;  // the input port it reads
        bool control;      // control rate: the block's first sample only
    };
    struct OutputTap {
        const float *samples; // output 0 of the unit (kept: block 0 of a run)
        int length;           // samples per block: block size, or 1 when held
    };

    BuiltGraph built_;
    std::vector<int> input_channels_;
    std::vector<InputFeed> feeds_;
    std::vector<OutputTap> outputs_;  // the graph's outputs, in order
    std::vector<UnitId> unit_ids_;    // by graph position
    std::vector<OutputTap> units_;    // output 0 of every unit, by graph position
    std::unique_ptr<ControlQueue> changes_;
    std::unique_ptr<ConsoleQueue> console_;
    std::unique_ptr<std::atomic<float>[]> latest_;
    std::atomic<std::uint64_t> blocks_run_{0};
    std::atomic<float> peak_share_{0.0f};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint32_t> refused_frames_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> unsent_replies_{0};
    std::atomic<bool> halted_{false};
};

} // namespace norvane::live
