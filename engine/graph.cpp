#include "graph.h"

#include "error.h"
#include "independent_parts.h"
#include "realtime_section.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace norvane {

namespace {

std::size_t local_record_count(const GraphOptions &options) {
    const int highest = std::max({options.local_buffer_count, options.local_buffer_limit, 0});
    return static_cast<std::size_t>(highest) + 1;
}

// State records are handed to constructors uninitialised, as a server's
// would be; filling them with a pattern makes a field a constructor forgot
// to set show up as garbage rather than as a lucky zero.
constexpr unsigned char fresh_state_pattern = 0xA5;

// A constant input 0 is the buffer number of the chain protocol, truncated
// as the units truncate it. Negative numbers (and NaN) name no buffer; past
// any buffer's number all values name none alike.
struct BufferLink {
    UnitLinks::Buffer buffer = UnitLinks::Buffer::none;
    long number = 0;
    bool operator==(const BufferLink &) const = default;
};

BufferLink buffer_link(float value) {
    if (!(value >= 0.0f)) return {};
    return {UnitLinks::Buffer::one, value < 2e9f ? static_cast<long>(value) : 2000000000L};
}

struct StateDeleter {
    void operator()(std::byte *p) const { ::operator delete[](p, std::align_val_t{16}); }
};

} // namespace

struct Graph::Instance {
    const UnitKind *kind = nullptr;
    Rate rate = Rate::control;
    std::unique_ptr<std::byte[], StateDeleter> state;
    std::vector<int> input_rates;
    std::vector<float *> input_samples;
    std::vector<float *> output_samples;
    std::vector<std::unique_ptr<float[]>> constants; // per input; null unless constant
    std::vector<std::unique_ptr<float[]>> outputs;
    int output_length = 1;
    // Inputs wired to host signals: the signal's run storage and the
    // samples of one block, so each block of a run reads its own.
    struct SignalInput {
        std::uint32_t input;
        float *data;
        std::size_t length;
    };
    std::vector<SignalInput> signal_inputs;
    // Outputs kept for every block of a run.
    struct KeptOutput {
        std::uint32_t output;
        std::unique_ptr<float[]> data;
    };
    std::vector<KeptOutput> kept;
    UnitLinks links; // what ties it to other units, for independent_parts

    UnitHeader *header() { return reinterpret_cast<UnitHeader *>(state.get()); }
};

Graph::Graph(const Module &module, World &world, const GraphOptions &options)
    : module_(module), world_(world), local_buffers_(local_record_count(options)),
      run_blocks_(std::max(options.run_blocks, 1)) {
    host_graph_.local_buffers = local_buffers_.records();
    host_graph_.local_buffer_count = options.local_buffer_count;
    host_graph_.local_buffer_limit = options.local_buffer_limit;
    if (options.threads > 1) workers_ = std::make_unique<WorkerPool>(options.threads);
}

Graph::~Graph() {
    workers_.reset();
    for (auto &instance : units_) {
        if (instance->kind->dtor) instance->kind->dtor(instance->header());
    }
}

SignalId Graph::add_signal(Rate rate) {
    const std::size_t length = rate == Rate::audio ? static_cast<std::size_t>(world_.block_size()) : 1;
    signals_.push_back(std::make_unique<float[]>(length * static_cast<std::size_t>(run_blocks_)));
    signal_rates_.push_back(rate == Rate::audio ? Rate::audio : Rate::control);
    return SignalId{signals_.size() - 1};
}

float *Graph::signal_data(SignalId id, int block) {
    if (id.index >= signals_.size()) throw Error("signal " + std::to_string(id.index) + " does not exist");
    if (block < 0 || block >= run_blocks_) throw Error("block " + std::to_string(block) + " is not in a run");
    const std::size_t length =
        signal_rates_[id.index] == Rate::audio ? static_cast<std::size_t>(world_.block_size()) : 1;
    return signals_[id.index].get() + static_cast<std::size_t>(block) * length;
}

void Graph::keep_output(UnitId id, std::uint32_t out) {
    Instance &instance = *units_.at(id.index);
    if (out >= instance.outputs.size())
        throw Error(instance.kind->name + " has no output " + std::to_string(out));
    for (const Instance::KeptOutput &kept : instance.kept)
        if (kept.output == out) return;
    const auto length = static_cast<std::size_t>(instance.output_length);
    instance.kept.push_back({out, std::make_unique<float[]>(length * static_cast<std::size_t>(run_blocks_))});
}

UnitId Graph::add_unit(std::string_view kind_name, const std::vector<Wire> &inputs, Rate rate,
                       std::uint32_t num_outputs) {
    const UnitKind *kind = module_.find(kind_name);
    if (!kind) throw Error("unknown unit '" + std::string(kind_name) + "'");
    const int block = world_.block_size();
    auto instance = std::make_unique<Instance>();
    instance->kind = kind;
    instance->rate = rate == Rate::audio ? Rate::audio : Rate::control;
    instance->output_length = instance->rate == Rate::audio ? block : 1;

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Wire &wire = inputs[i];
        switch (wire.kind) {
        case Wire::Kind::constant: {
            if (i == 0) {
                const BufferLink link = buffer_link(wire.value);
                instance->links.buffer = link.buffer;
                instance->links.buffer_number = link.number;
            }
            auto values = std::make_unique<float[]>(static_cast<std::size_t>(block));
            std::fill_n(values.get(), block, wire.value);
            instance->input_samples.push_back(values.get());
            instance->input_rates.push_back(NV_RATE_SCALAR);
            instance->constants.push_back(std::move(values));
            break;
        }
        case Wire::Kind::signal:
            if (wire.source >= signals_.size())
                throw Error(kind->name + " input " + std::to_string(i) + ": signal " + std::to_string(wire.source) +
                            " does not exist");
            if (i == 0) instance->links.buffer = UnitLinks::Buffer::any;
            instance->signal_inputs.push_back(
                {static_cast<std::uint32_t>(i), signals_[wire.source].get(),
                 signal_rates_[wire.source] == Rate::audio ? static_cast<std::size_t>(block) : 1});
            instance->input_samples.push_back(signals_[wire.source].get());
            instance->input_rates.push_back(static_cast<int>(signal_rates_[wire.source]));
            instance->constants.emplace_back();
            break;
        case Wire::Kind::unit: {
            if (wire.source >= units_.size())
                throw Error(kind->name + " input " + std::to_string(i) + ": unit " + std::to_string(wire.source) +
                            " does not come earlier in the graph");
            Instance &from = *units_[wire.source];
            if (wire.output >= from.outputs.size())
                throw Error(kind->name + " input " + std::to_string(i) + ": unit " + std::to_string(wire.source) +
                            " has no output " + std::to_string(wire.output));
            instance->links.sources.push_back(wire.source);
            instance->input_samples.push_back(from.outputs[wire.output].get());
            instance->input_rates.push_back(static_cast<int>(from.rate));
            instance->constants.emplace_back();
            break;
        }
        }
    }
    for (std::uint32_t o = 0; o < num_outputs; ++o) {
        instance->outputs.push_back(std::make_unique<float[]>(static_cast<std::size_t>(instance->output_length)));
        instance->output_samples.push_back(instance->outputs.back().get());
    }

    instance->state.reset(static_cast<std::byte *>(::operator new[](kind->state_size, std::align_val_t{16})));
    std::memset(instance->state.get(), fresh_state_pattern, kind->state_size);
    UnitHeader *header = instance->header();
    header->world = world_.host();
    header->parent = &host_graph_;
    header->calc_rate = static_cast<std::int16_t>(instance->rate);
    header->num_inputs = static_cast<std::uint32_t>(inputs.size());
    header->num_outputs = num_outputs;
    header->input_rates = instance->input_rates.data();
    header->input_samples = instance->input_samples.data();
    header->output_samples = instance->output_samples.data();
    header->calc_function = nullptr;

    kind->ctor(header);
    units_.push_back(std::move(instance));
    if (workers_) reserve_parts();
    return UnitId{units_.size() - 1};
}

// The parts are laid out when first needed after units were added (by the
// first step(), or part_count()), in storage sized here, so that building a
// graph of n units costs O(n) and laying it out allocates nothing.
void Graph::reserve_parts() {
    part_finder_.add(units_.back()->links);
    const std::size_t n = units_.size();
    if (part_units_.capacity() < n) {
        const std::size_t room = std::max<std::size_t>(2 * n, 64);
        part_units_.reserve(room);
        parts_.reserve(room);
        part_of_root_.reserve(room);
        part_filled_.reserve(room);
    }
    parts_stale_ = true;
}

// Largest parts first: with tasks handed out in this order the long ones
// start early and the short ones fill the gaps at the end of a block.
void Graph::plan_parts() noexcept {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const std::size_t n = units_.size();
    part_of_root_.assign(n, none);
    parts_.clear();
    for (std::size_t u = 0; u < n; ++u) {
        std::size_t &part = part_of_root_[part_finder_.find(u)];
        if (part == none) {
            part = parts_.size();
            parts_.push_back({0, 0, u});
        }
        ++parts_[part].count;
    }
    std::size_t first = 0;
    for (Part &part : parts_) {
        part.first = first;
        first += part.count;
    }
    part_units_.resize(n);
    part_filled_.assign(parts_.size(), 0);
    for (std::size_t u = 0; u < n; ++u) {
        const std::size_t part = part_of_root_[part_finder_.find(u)];
        part_units_[parts_[part].first + part_filled_[part]++] = units_[u].get();
    }
    // Parts of one size keep the order of their first units.
    std::sort(parts_.begin(), parts_.end(), [](const Part &a, const Part &b) {
        return a.count != b.count ? a.count > b.count : a.lead < b.lead;
    });
    // More parts than one round hands out: the graph runs in graph order.
    if (parts_.size() > WorkerPool::max_tasks) in_graph_order_ = true;
    parts_stale_ = false;
}

void Graph::run_unit(Instance &instance, int block) noexcept {
    const auto b = static_cast<std::size_t>(block);
    for (const Instance::SignalInput &signal : instance.signal_inputs)
        instance.input_samples[signal.input] = signal.data + b * signal.length;
    UnitHeader *header = instance.header();
    if (header->calc_function) header->calc_function(header, instance.output_length);
    const auto length = static_cast<std::size_t>(instance.output_length);
    for (const Instance::KeptOutput &kept : instance.kept)
        std::memcpy(kept.data.get() + b * length, instance.outputs[kept.output].get(), length * sizeof(float));
}

// A part runs the whole run, block after block, before its thread takes
// another: one hand-out per run, and the part's arrays stay in the cache
// of one core from one block to the next.
void Graph::run_part(void *graph, std::size_t part) noexcept {
    auto &self = *static_cast<Graph *>(graph);
    const Part &p = self.parts_[part];
    for (int b = 0; b < self.run_length_; ++b)
        for (std::size_t k = p.first; k < p.first + p.count; ++k) run_unit(*self.part_units_[k], b);
}

void Graph::set_constant(UnitId id, std::uint32_t input, float value) {
    Instance &instance = *units_.at(id.index);
    if (input >= instance.constants.size() || !instance.constants[input])
        throw Error(instance.kind->name + " input " + std::to_string(input) + " is not a constant");
    // The parts were drawn with the buffer this input named; another one
    // could tie two parts that run at the same time, so from now on the
    // units run in graph order. (Many units read input 0 only when built,
    // and a change there means nothing to them; the engine cannot tell.)
    if (input == 0 && part_count() > 1 &&
        !(buffer_link(value) == BufferLink{instance.links.buffer, instance.links.buffer_number}))
        in_graph_order_ = true;
    std::fill_n(instance.constants[input].get(), world_.block_size(), value);
}

void Graph::step(int blocks) {
    RealtimeSection section;
    run_length_ = std::clamp(blocks, 1, run_blocks_);
    if (workers_ && part_count() > 1) {
        workers_->run(TaskSet{run_part, this, parts_.size()});
    } else {
        for (int b = 0; b < run_length_; ++b)
            for (auto &instance : units_) run_unit(*instance, b);
    }
    blocks_run_ += static_cast<std::uint64_t>(run_length_);
}

UnitHeader *Graph::unit(UnitId id) { return units_.at(id.index)->header(); }

const UnitKind &Graph::kind_of(UnitId id) const { return *units_.at(id.index)->kind; }

const float *Graph::output(UnitId id, std::uint32_t out) const { return units_.at(id.index)->outputs.at(out).get(); }

const float *Graph::output(UnitId id, std::uint32_t out, int block) const {
    const Instance &instance = *units_.at(id.index);
    for (const Instance::KeptOutput &kept : instance.kept)
        if (kept.output == out)
            return kept.data.get() + static_cast<std::size_t>(std::clamp(block, 0, run_blocks_ - 1)) *
                                         static_cast<std::size_t>(instance.output_length);
    return instance.outputs.at(out).get();
}

int Graph::output_length(UnitId id) const { return units_.at(id.index)->output_length; }

} // namespace norvane
