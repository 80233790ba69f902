#include "tools/graph/built_graph.h"

#include "engine/messages.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"

#include <algorithm>

namespace norvane {

namespace {

// Passes the module's messages on and keeps those of the unit being built,
// since a refused construction shows only in what the module printed. The
// log belongs to the building thread, so graphs may be built on several
// threads at once.
class ConstructionLog {
public:
    ConstructionLog() : sink_([this](std::string_view text) { forward(text); }) {}
    ConstructionLog(const ConstructionLog &) = delete;
    ConstructionLog &operator=(const ConstructionLog &) = delete;

    void start_unit() { text_.clear(); }
    const std::string &text() const { return text_; }

private:
    void forward(std::string_view text) {
        text_.append(text);
        sink_.pass_on(text);
    }

    std::string text_;
    ThreadMessageSink sink_;
};

// The pool memory the units of `design` take, at most: the analysis and
// resynthesis set-ups (transform, workspace, window and frame arrays, about
// 48 bytes a coefficient between them) and the three units that keep a
// frame of their own. A bank of a thousand chains needs more than the
// default pool holds.
std::size_t units_pool_bytes(const GraphDesign &design) {
    std::size_t largest = 1024;
    for (const int frames : design.buffers) largest = std::max(largest, static_cast<std::size_t>(std::max(frames, 0)));
    for (const int frames : design.local_buffers)
        largest = std::max(largest, static_cast<std::size_t>(std::max(frames, 0)));
    std::size_t takers = 0;
    for (const UnitDesign &unit : design.units)
        takers += unit.unit == "DWT" || unit.unit == "IDWT" || unit.unit == "WT_Freeze" || unit.unit == "WT_Onset" ||
                  unit.unit == "WT_Transient";
    return takers * largest * 48;
}

WorldOptions world_options(const GraphDesign &design, double sample_rate, GraphUse use, std::size_t pool_bytes) {
    WorldOptions options;
    options.pool_bytes = std::max(pool_bytes, units_pool_bytes(design));
    if (use == GraphUse::offline) {
        options.pool_bytes = std::max(offline_pool_reserve, units_pool_bytes(design));
        options.pool_touch = RtPool::Touch::on_demand;
    }
    options.block_size = design.block_size;
    options.sample_rate = sample_rate;
    options.num_buffers = static_cast<std::uint32_t>(design.buffers.size());
    return options;
}

// Local lookups accept every index up to and including the graph's count
// and limit, so both are set to the last local buffer declared.
GraphOptions graph_options(const GraphDesign &design, int threads, int run_blocks) {
    const int last = std::max(static_cast<int>(design.local_buffers.size()) - 1, 0);
    return GraphOptions{last, last, threads, run_blocks};
}

std::string refusal_details(const GraphDesign &design, const UnitDesign &unit) {
    const InputSource &first = unit.inputs.at(0);
    if (first.kind != InputSource::Kind::constant) return {};
    const int number = static_cast<int>(first.value);
    const int frames = buffer_frames(design, number);
    std::string details = "buffer " + std::to_string(number);
    details += frames < 0 ? " (no such buffer)" : " of " + std::to_string(frames) + " frames";
    if (unit.unit == "DWT" && unit.inputs.size() > 5) details += ", frame " + format_number(unit.inputs[5].value);
    if (unit.unit == "IDWT" && unit.inputs.size() > 2) details += ", frame " + format_number(unit.inputs[2].value);
    return details + ", block size " + std::to_string(design.block_size);
}

// Buffer numbers reach IDWT through the chain at construction; show the one
// that arrived rather than the constant of some earlier unit.
std::string refusal_details(const BuiltGraph &built, const UnitDesign &unit) {
    if (unit.unit == "DWT") return refusal_details(built.design, unit);
    UnitDesign shown = unit;
    if (unit.inputs.at(0).kind == InputSource::Kind::unit) {
        const UnitId from = built.units.at(unit.inputs[0].unit);
        shown.inputs[0] = InputSource::constant(built.graph->output(from)[0]);
    }
    return refusal_details(built.design, shown);
}

// IDWT installs the host's clear function when refused; DWT installs its
// own, so for it the message is the sign.
bool refused(const UnitHeader *header, const std::string &messages) {
    if (header->calc_function == host_interface_table().clear_unit_outputs) return true;
    return messages.find(" error: ") != std::string::npos;
}

Wire wire_for(BuiltGraph &built, const InputSource &input) {
    switch (input.kind) {
    case InputSource::Kind::constant:
        return Wire::constant(input.value);
    case InputSource::Kind::unit:
        return Wire::unit(built.units.at(input.unit));
    case InputSource::Kind::channel:
        break;
    }
    for (const ChannelSignal &signal : built.signals)
        if (signal.channel == input.channel && signal.rate == input.rate) return Wire::signal(signal.signal);
    built.signals.push_back({built.graph->add_signal(input.rate), input.channel, input.rate});
    return Wire::signal(built.signals.back().signal);
}

} // namespace

std::size_t offline_pool_bytes(std::size_t built_bytes) {
    return built_bytes + std::max(built_bytes, std::size_t{1} << 20);
}

BuiltGraph build_graph(const GraphDesign &design, const Module &module, double sample_rate,
                       const BuildOptions &options) {
    const GraphUse use = options.use;
    BuiltGraph built;
    built.design = design;
    built.world = std::make_unique<World>(world_options(design, sample_rate, use, options.pool_bytes));
    for (std::size_t i = 0; i < design.buffers.size(); ++i)
        built.world->buffers().allocate(i, design.buffers[i]);
    built.graph =
        std::make_unique<Graph>(module, *built.world, graph_options(design, options.threads, options.run_blocks));
    for (std::size_t i = 0; i < design.local_buffers.size(); ++i)
        built.graph->local_buffers().allocate(i, design.local_buffers[i]);

    ConstructionLog log;
    for (const UnitDesign &unit : design.units) {
        std::vector<Wire> wires;
        for (const InputSource &input : unit.inputs)
            wires.push_back(wire_for(built, input));
        log.start_unit();
        const UnitId id = built.graph->add_unit(unit.unit, wires, unit.rate);
        built.units.emplace(unit.id, id);
        if (refused(built.graph->unit(id), log.text())) {
            const std::string details = refusal_details(built, unit);
            throw InputError(design.where(unit) + ": the module refused it" +
                             (details.empty() ? std::string() : " (" + details + ")") + "; its message is above");
        }
    }
    for (const std::string &id : design.outputs) {
        built.outputs.push_back(built.units.at(id));
        built.graph->keep_output(built.outputs.back());
    }
    if (use == GraphUse::offline) {
        RtPool &pool = built.world->pool();
        pool.confine(offline_pool_bytes(pool.high_water()));
    }
    return built;
}

} // namespace norvane
