#include "tools/graph/graph_latency.h"

#include "tools/graph/frame_pairs.h"
#include "tools/graph/input_error.h"

#include <algorithm>
#include <map>
#include <vector>

namespace norvane {

namespace {

class LatencyWalk {
public:
    explicit LatencyWalk(const GraphDesign &graph) : graph_(graph), index_(graph) {}

    // Follows the chain back to a unit of known latency or to the input
    // audio, then adds up forward: a loop rather than a recursion, since a
    // chain of a hundred thousand units would overflow the stack.
    std::size_t of_unit(const std::string &id) {
        std::vector<const std::string *> path;
        std::size_t latency = 0;
        // Units take only units above them, so no walk is longer than the graph.
        for (const std::string *at = &id; at && path.size() <= graph_.units.size();) {
            if (const auto found = known_.find(*at); found != known_.end()) {
                latency = found->second;
                break;
            }
            path.push_back(at);
            at = upstream(*at);
        }
        for (auto step = path.rbegin(); step != path.rend(); ++step) {
            const UnitDesign *unit = index_.find(**step);
            if (unit && unit->unit == "IDWT") latency += idwt_delay(*unit);
            known_.emplace(**step, latency);
        }
        return latency;
    }

private:
    // The unit whose audio or chain `id` follows: DWT reads its audio at
    // input 1; every other unit follows the chain (or first signal) at
    // input 0. None when that input is not a unit.
    const std::string *upstream(const std::string &id) const {
        const UnitDesign *unit = index_.find(id);
        if (!unit || unit->inputs.empty()) return nullptr;
        const std::size_t from = unit->unit == "DWT" && unit->inputs.size() > 1 ? 1 : 0;
        const InputSource &input = unit->inputs[from];
        return input.kind == InputSource::Kind::unit ? &input.unit : nullptr;
    }

    std::size_t idwt_delay(const UnitDesign &unit) const {
        if (unit.inputs.size() < 3 || unit.inputs[2].kind != InputSource::Kind::constant)
            throw InputError(graph_.where(unit) +
                             ": its frame size is not a constant, so the graph's latency is not known in advance");
        const long long frame = idwt_frame(unit);
        return static_cast<std::size_t>(std::max(frame - graph_.block_size, 0LL));
    }

    // The frame an IDWT keeps, as its set-up settles it from the transform
    // of the DWT that starts its chain.
    long long idwt_frame(const UnitDesign &unit) const {
        const UnitDesign *dwt = feeding_dwt(graph_, index_, unit);
        return kept_frame(unit.inputs[2].value, dwt ? transform_frames(graph_, *dwt) : -1);
    }

    const GraphDesign &graph_;
    UnitIndex index_;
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
