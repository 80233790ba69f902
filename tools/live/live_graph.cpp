/*
 * Runs a built graph one audio period at a time. The constructor resolves channels, outputs and
 * units to plain pointers, and process then loops over runs: apply queued changes, copy the inputs
 * in, step the graph, copy the outputs out. Results for other threads are published once after the
 * last run, through relaxed atomics. The stored pointers lead into the graph, so no period may run
 * after destroy_units.
 */
#include "live_graph.h"

#include "engine/realtime_section.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

namespace norvane::live {

// The audio thread stores to these atomics in each period it runs; one built on a lock could make
// it wait for a reader.
static_assert(std::atomic<float>::is_always_lock_free, "published outputs must be lock-free");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counters must be lock-free");

LiveGraph::LiveGraph(BuiltGraph built)
    : built_(std::move(built)), changes_(std::make_unique<ControlQueue>()),
      console_(std::make_unique<ConsoleQueue>()) {
    // The set sorts the channels and drops duplicates, so signals on the same channel share one
    // port. Signals on channels 3, 0 and 3 give the ports {0, 3}, and both signals on channel 3
    // read port 1.
    std::set<int> channels;
    for (const ChannelSignal &signal : built_.signals) channels.insert(signal.channel);
    input_channels_.assign(channels.begin(), channels.end());
    for (const ChannelSignal &signal : built_.signals) {
        // The search always finds its channel, since the list was made from these same signals.
        const auto port = std::lower_bound(input_channels_.begin(), input_channels_.end(), signal.channel);
        feeds_.push_back({built_.graph->signal_data(signal.signal),
                          static_cast<std::size_t>(port - input_channels_.begin()), signal.rate == Rate::control});
    }
    const auto tap = [this](UnitId unit) {
        return OutputTap{built_.graph->output(unit), built_.graph->output_length(unit)};
    };
    // The graph's outputs are kept for every block of a run (build_graph
    // keeps them), one block's samples after another.
    for (const UnitId unit : built_.outputs)
        outputs_.push_back({built_.graph->output(unit, 0, 0), built_.graph->output_length(unit)});
    // Both vectors follow the order of design.units, so one graph position indexes unit_ids_,
    // units_ and latest_ alike.
    for (const UnitDesign &unit : built_.design.units) {
        unit_ids_.push_back(built_.units.at(unit.id));
        units_.push_back(tap(unit_ids_.back()));
    }
    // Atomics can be neither copied nor moved, so they sit in an array sized once rather than in a
    // growing vector.
    latest_ = std::make_unique<std::atomic<float>[]>(unit_ids_.size());
    for (std::size_t u = 0; u < unit_ids_.size(); ++u) latest_[u].store(0.0f);
}

LiveGraph::~LiveGraph() = default;

bool LiveGraph::accepts_period(std::uint32_t frames) const noexcept {
    const auto block = static_cast<std::uint32_t>(block_size());
    // Zero is refused separately because 0 % block is 0. With blocks of 64, 256 frames pass and
    // 100 do not, leaving 36 over.
    return frames > 0 && frames % block == 0;
}

float LiveGraph::latest_output(std::size_t position) const noexcept {
    return position < unit_ids_.size() ? latest_[position].load(std::memory_order_relaxed) : 0.0f;
}

// `offset` counts frames in the period, while `run_block` restarts at 0 in each run. For block 2
// of a run with blocks of 64, an audio signal is written at samples 128 to 191 and a control
// signal at index 2.
void LiveGraph::feed_inputs(const float *const *inputs, std::size_t offset, int run_block) noexcept {
    const auto block = static_cast<std::size_t>(block_size());
    const auto b = static_cast<std::size_t>(run_block);
    for (const InputFeed &feed : feeds_) {
        const float *from = inputs[feed.port] + offset;
        if (feed.control)
            feed.signal[b] = from[0];
        else
            std::memcpy(feed.signal + b * block, from, block * sizeof(float));
    }
}

void LiveGraph::collect_outputs(float *const *outputs, std::size_t offset, int run_block) noexcept {
    const int block = block_size();
    const auto b = static_cast<std::size_t>(run_block);
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        const OutputTap &tap = outputs_[o];
        // The stride is the tap's own length: with blocks of 64, block 2 starts at sample 128 for
        // an audio output but at sample 2 for a held one.
        const float *samples = tap.samples + b * static_cast<std::size_t>(tap.length);
        float *to = outputs[o] + offset;
        // A control-rate output holds its value over the block.
        if (tap.length < block)
            std::fill_n(to, block, samples[0]);
        else
            std::memcpy(to, samples, static_cast<std::size_t>(block) * sizeof(float));
    }
}

// Changes apply in the order they were pushed, so the last of several to the same input wins. The
// unit index is used unchecked, which relies on the control side having resolved it.
void LiveGraph::apply_changes() noexcept {
    ControlChange change;
    while (changes_->pop(change)) built_.graph->set_constant(unit_ids_[change.unit], change.input, change.value);
}

// Called once per period, so values from earlier runs of the period are not published. The relaxed
// stores are independent: a reader may see a new output beside the old block count.
void LiveGraph::publish() noexcept {
    for (std::size_t u = 0; u < units_.size(); ++u)
        latest_[u].store(units_[u].samples[0], std::memory_order_relaxed);
    blocks_run_.store(built_.graph->blocks_run(), std::memory_order_relaxed);
}

bool LiveGraph::process(const float *const *inputs, float *const *outputs, std::uint32_t frames) noexcept {
    // The whole period counts as a calculation: an allocation checker sees
    // the host's own work here as well as the units'.
    RealtimeSection section;
    const auto start = std::chrono::steady_clock::now();
    if (halted()) {
        // The buffers are filled although no unit ran; otherwise whatever they already held would
        // be played.
        for (std::size_t o = 0; o < outputs_.size(); ++o) std::fill_n(outputs[o], frames, 0.0f);
        return false;
    }
    if (!accepts_period(frames)) {
        for (std::size_t o = 0; o < outputs_.size(); ++o) std::fill_n(outputs[o], frames, 0.0f);
        refused_frames_.store(frames, std::memory_order_relaxed);
        refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The period runs in runs of up to run_blocks() blocks, one hand-out to
    // the worker threads each (a period of 256 frames is one run of 4
    // blocks); changes queued so far apply before each run.
    Graph &graph = *built_.graph;
    const auto block = static_cast<std::size_t>(block_size());
    const std::size_t run_frames = block * static_cast<std::size_t>(graph.run_blocks());
    for (std::size_t offset = 0; offset < frames; offset += run_frames) {
        // The division is exact because accepts_period has passed. With blocks of 64 and runs of
        // 64 blocks, a period of 6144 frames makes one run of 64 blocks and one of 32.
        const std::size_t run = std::min<std::size_t>(run_frames, frames - offset) / block;
        apply_changes();
        for (std::size_t b = 0; b < run; ++b) feed_inputs(inputs, offset + b * block, static_cast<int>(b));
        // All blocks of the run must be fed before this step, and collected before the next run,
        // which writes from block 0 again.
        graph.step(static_cast<int>(run));
        for (std::size_t b = 0; b < run; ++b) collect_outputs(outputs, offset + b * block, static_cast<int>(b));
    }
    publish();

    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // At 48000 Hz, 256 frames last about 5.33 ms, so 2.67 ms of work is a share of about 0.5;
    // above 1 the work took longer than the period.
    const double period = static_cast<double>(frames) / sample_rate();
    const auto share = static_cast<float>(spent.count() / period);
    // Only this thread writes the peak, so a load and a store suffice.
    if (share > peak_share_.load(std::memory_order_relaxed)) peak_share_.store(share, std::memory_order_relaxed);
    return true;
}

// Only the graph goes; the world stays, so its pool can still be counted. Afterwards threads(),
// parts() and process() must not be called, as they dereference the graph.
std::size_t LiveGraph::destroy_units() {
    built_.graph.reset();
    return built_.world->pool().live_blocks();
}

} // namespace norvane::live
