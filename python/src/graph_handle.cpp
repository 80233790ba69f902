#include "graph_handle.h"

#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"

#include <algorithm>

namespace norvane::python {

GraphHandle GraphHandle::from_file(const std::string &path) {
    GraphHandle handle;
    handle.design_ = load_graph_file(path);
    return handle;
}

GraphHandle GraphHandle::from_json(const std::string &text, const std::string &source) {
    GraphHandle handle;
    handle.design_ = parse_graph_json(text, source);
    return handle;
}

GraphHandle GraphHandle::from_chain(const std::string &text) {
    parse_chain(text, 1);
    GraphHandle handle;
    handle.chain_ = text;
    return handle;
}

GraphDesign GraphHandle::design_for(int channels) const {
    if (design_) return *design_;
    return parse_chain(chain_, std::max(channels, 1));
}

namespace {

float constant_input(const GraphDesign &design, const UnitDesign &unit, std::size_t index, const char *what) {
    const InputSource &input = unit.inputs.at(index);
    if (input.kind != InputSource::Kind::constant)
        throw InputError(design.where(unit) + ": its " + what + " is not a constant, so its latency is unknown");
    return input.value;
}

// The DWT that starts the chain arriving at `unit`'s input 0.
const UnitDesign *chain_start(const GraphDesign &design, const UnitDesign &unit) {
    const UnitDesign *at = &unit;
    for (std::size_t steps = 0; at && at->unit != "DWT" && steps <= design.units.size(); ++steps) {
        const InputSource &chain = at->inputs.at(0);
        at = chain.kind == InputSource::Kind::unit ? design.find(chain.unit) : nullptr;
    }
    return at && at->unit == "DWT" ? at : nullptr;
}

std::size_t unit_latency(const GraphDesign &design, const UnitDesign &unit, std::size_t depth) {
    if (unit.unit != "IDWT" || depth > design.units.size()) return 0;
    const UnitDesign *dwt = chain_start(design, unit);
    if (!dwt) return 0;
    const int transform = buffer_frames(design, static_cast<int>(constant_input(design, *dwt, 0, "buffer")));
    int frame = static_cast<int>(constant_input(design, unit, 2, "frame size"));
    if (frame < 1 || frame > transform) frame = transform;
    std::size_t upstream = 0;
    const InputSource &audio = dwt->inputs.at(1);
    if (audio.kind == InputSource::Kind::unit)
        if (const UnitDesign *source = design.find(audio.unit)) upstream = unit_latency(design, *source, depth + 1);
    return static_cast<std::size_t>(std::max(frame - design.block_size, 0)) + upstream;
}

} // namespace

std::size_t graph_latency(const GraphDesign &design) {
    std::size_t latency = 0;
    for (const std::string &id : design.outputs)
        if (const UnitDesign *unit = design.find(id)) latency = std::max(latency, unit_latency(design, *unit, 0));
    return latency;
}

} // namespace norvane::python
