#include "tools/graph/graph_latency.h"

#include "tools/graph/input_error.h"

#include <algorithm>
#include <map>

namespace norvane {

namespace {

class LatencyWalk {
public:
    explicit LatencyWalk(const GraphDesign &graph) : graph_(graph) {}

    std::size_t of_input(const InputSource &input) {
        if (input.kind != InputSource::Kind::unit) return 0;
        return of_unit(input.unit);
    }

    std::size_t of_unit(const std::string &id) {
        if (const auto found = known_.find(id); found != known_.end()) return found->second;
        const UnitDesign *unit = graph_.find(id);
        std::size_t latency = 0;
        if (unit && !unit->inputs.empty()) {
            // DWT reads its audio at input 1; every other unit follows the
            // chain (or first signal) at input 0.
            const std::size_t from = unit->unit == "DWT" && unit->inputs.size() > 1 ? 1 : 0;
            latency = of_input(unit->inputs[from]);
            if (unit->unit == "IDWT") latency += idwt_delay(*unit);
        }
        known_.emplace(id, latency);
        return latency;
    }

private:
    std::size_t idwt_delay(const UnitDesign &unit) const {
        if (unit.inputs.size() < 3 || unit.inputs[2].kind != InputSource::Kind::constant)
            throw InputError(graph_.where(unit) +
                             ": its frame size is not a constant, so the graph's latency is not known in advance");
        const auto frame = static_cast<long long>(unit.inputs[2].value);
        return static_cast<std::size_t>(std::max(frame - graph_.block_size, 0LL));
    }

    const GraphDesign &graph_;
    std::map<std::string, std::size_t> known_;
};

} // namespace

std::vector<std::size_t> output_latencies(const GraphDesign &graph) {
    LatencyWalk walk(graph);
    std::vector<std::size_t> latencies;
    for (const std::string &id : graph.outputs)
        latencies.push_back(walk.of_unit(id));
    return latencies;
}

} // namespace norvane
