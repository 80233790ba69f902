/*
 * Runs a wavelet graph over audio that arrives block by block, keeping the units' state from one
 * call to the next. The constructor validates and builds the graph once; after that, process()
 * pushes samples through it while set() and get() change constants and read outputs. Python
 * objects are converted while the GIL is held. The engine is then used with the GIL released and
 * mutex_ held, so calls from several threads take turns. An interrupt inside process() sets
 * closed_, after which process(), set() and get() throw.
 */
#include "stream_handle.h"

#include "arrays.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/graph/graph_check.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"

#include <algorithm>
#include <stdexcept>

namespace norvane::python {

StreamHandle::StreamHandle(const GraphHandle &graph, double sample_rate, int channels, std::uint64_t max_memory)
    : channels_(channels) {
    // The arguments, the graph and its memory need are checked before anything is built, so a
    // refused stream costs no build.
    check_sample_rate(sample_rate);
    if (channels < 1) throw InputError("channels=" + std::to_string(channels) + ": a stream needs at least one");
    if (channels > max_channels)
        throw InputError("channels=" + std::to_string(channels) + ": at most " + std::to_string(max_channels));
    const GraphDesign design = graph.design_for(channels);
    check_graph(design, loaded_module(), channels);
    check_graph_memory(design, max_memory);
    // Qualified because the member function graph_latency() would otherwise hide the free
    // function.
    graph_latency_ = norvane::python::graph_latency(design);
    without_gil([&] {
        built_ = std::make_unique<BuiltGraph>(build_graph(design, loaded_module(), sample_rate, GraphUse::offline));
        check_channels_read(*built_, channels);
        stream_ = std::make_unique<BlockStream>(*built_);
    });
    // One buffer per output channel, still empty; process() gives them their length. The number of
    // buffers stays fixed from here on, so it can be read without the lock.
    out_.resize(static_cast<std::size_t>(stream_->output_channels()));
}

namespace {

// Frames run between two looks for a signal: a few engine blocks, so that
// a long block stops within milliseconds of Ctrl-C.
constexpr std::size_t piece_frames = 4096;

} // namespace

void StreamHandle::check_open() const {
    // Atomic, since this is also read before mutex_ is taken.
    if (closed_.load())
        throw std::runtime_error("the stream was interrupted inside process(), its units part way through that "
                                 "block: it is closed; make a new stream");
}

py::array StreamHandle::process(const py::handle &block) {
    check_open();
    InputAudio input = input_audio(block, "block");
    if (input.channel_count() != channels_)
        throw InputError("block has " + std::to_string(input.channel_count()) + " channels; the stream was made for " +
                         std::to_string(channels_));
    const std::size_t frames = input.frames;
    py::array_t<float> result = output_array(frames, out_.size(), input.one_dimensional);
    float *to = result.mutable_data();
    CallWatch watch;
    without_gil([&] {
        // Locked only after the GIL is released, so a thread waiting its turn does not hold up the
        // rest of Python.
        const std::lock_guard lock(mutex_);
        check_open(); // another thread's call may have been interrupted meanwhile
        // The stream reads the channels the graph reads; others stay unread.
        std::vector<const float *> in_ptr(static_cast<std::size_t>(stream_->input_channels()), nullptr);
        std::vector<float *> out_ptr(out_.size());
        const std::size_t outputs = out_.size();
        // Buffers only grow, and never beyond one piece: a block of 100 frames makes them 100
        // long, a later one of 5000 makes them 4096.
        for (std::vector<float> &channel : out_)
            if (channel.size() < std::min(frames, piece_frames)) channel.resize(std::min(frames, piece_frames));
        // A block of 10000 frames runs as pieces of 4096, 4096 and 1808, with a signal check after
        // the first two. An empty block skips the loop and gives an empty result.
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(piece_frames, frames - done);
            // A null channel stays null instead of having an offset added to it.
            for (std::size_t c = 0; c < in_ptr.size() && c < input.channels.size(); ++c)
                in_ptr[c] = input.channels[c] ? input.channels[c] + done : nullptr;
            for (std::size_t o = 0; o < outputs; ++o) out_ptr[o] = out_[o].data();
            stream_->process(in_ptr.data(), out_ptr.data(), n);
            // Interleaves the outputs frame by frame: with two outputs and done at 4096, the first
            // sample of output 1 lands at index 8193.
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t o = 0; o < outputs; ++o)
                    to[(done + i) * outputs + o] = out_[o][i];
            done += n;
            if (done == frames) break; // the block is whole: nothing is left to interrupt
            try {
                watch.check();
            } catch (...) {
                // Earlier pieces have already advanced the units, but the caller gets no audio for
                // them, so the timeline cannot be resumed. Set while the lock is held, so the next
                // thread to get it sees the stream closed.
                closed_.store(true);
                throw;
            }
        }
    });
    return result;
}

UnitId StreamHandle::unit_of(const std::string &unit_id) const {
    const auto found = built_->units.find(unit_id);
    if (found != built_->units.end()) return found->second;
    // The failure path only: gathers the ids so that the message can suggest a close one.
    std::vector<std::string> ids;
    for (const UnitDesign &unit : built_->design.units) ids.push_back(unit.id);
    throw InputError("\"" + unit_id + "\": no unit of the graph has this id" + did_you_mean(unit_id, ids));
}

void StreamHandle::set(const std::string &unit_id, const py::object &input, const py::object &value) {
    check_open();
    const UnitId id = unit_of(unit_id);
    const UnitDesign &unit = *built_->design.find(unit_id);
    const UnitInfo &info = *find_unit_info(unit.unit);
    const std::string where = built_->design.where(unit);
    std::size_t index = 0;
    if (py::isinstance<py::str>(input)) {
        const std::string label = py::str(input);
        const auto found = find_input(info, label);
        if (!found) {
            std::vector<std::string> labels;
            for (const InputInfo &each : info.inputs) labels.emplace_back(each.label);
            throw InputError(where + ": no input labelled \"" + label + "\"" + did_you_mean(label, labels) +
                             "; its inputs are " + input_labels(info));
        }
        index = *found;
    } else {
        const long long number = input.cast<long long>();
        // Negative numbers are refused, not counted from the end as Python indexing would.
        if (number < 0 || number >= static_cast<long long>(unit.inputs.size()))
            throw InputError(where + ": it has no input " + std::to_string(number) + "; its inputs are " +
                             input_labels(info));
        index = static_cast<std::size_t>(number);
    }
    const InputInfo &slot = info.inputs.at(index);
    // A label or number may pick any input, but a wired one takes its value from elsewhere in the
    // graph.
    if (unit.inputs.at(index).kind != InputSource::Kind::constant)
        throw InputError(where + ": " + std::string(slot.label) + " is wired, not a constant; only constants can be set");
    double number = 0.0;
    if (py::isinstance<py::str>(value)) {
        const std::string text = py::str(value);
        // Text may be a kind name or a number in writing; when it reads as both, the kind name
        // wins.
        const auto kind = kind_from_name(slot.kind, text);
        const auto plain = parse_number(text);
        if (!kind && !plain)
            throw InputError(where + ", " + std::string(slot.label) + "=" + text + ": not a number");
        number = kind ? *kind : *plain;
    } else {
        number = value.cast<double>();
    }
    // Checked before the lock is taken, so a refused value leaves the running graph untouched.
    check_input_value(info, index, number, where);
    without_gil([&] {
        const std::lock_guard lock(mutex_);
        built_->graph->set_constant(id, static_cast<std::uint32_t>(index), static_cast<float>(number));
    });
}

float StreamHandle::get(const std::string &unit_id) {
    check_open();
    const UnitId id = unit_of(unit_id);
    float value = 0.0f;
    without_gil([&] {
        // Waits for a process() under way on another thread, so the value is read between calls,
        // not in the middle of one.
        const std::lock_guard lock(mutex_);
        value = built_->graph->output(id)[0];
    });
    return value;
}

} // namespace norvane::python
