/*
 * Estimates how many coefficients a graph's units process per second of audio and refuses graphs
 * beyond a fixed bound. chain_sources gives the position of the DWT behind each unit, or a
 * negative number. Each unit on a chain adds its DWT's frame size times the frames per second,
 * both to the total and to that DWT's own sum. The largest of those sums names the chain shown in
 * the error.
 */
#include "tools/graph/graph_cost.h"

#include "tools/graph/chain_sources.h"
#include "tools/graph/input_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace norvane {

namespace {

// An input the unit does not have is treated like a wired one: both give `otherwise`.
float constant_or(const UnitDesign &unit, std::size_t input, float otherwise) {
    if (input >= unit.inputs.size() || unit.inputs[input].kind != InputSource::Kind::constant) return otherwise;
    return unit.inputs[input].value;
}

// Samples between the frames of the DWT at `position`, as its constructor
// settles them: the hop fraction (input 2) times the frame size (input 5,
// the whole buffer when 0 or too large), down to a whole number of blocks
// and at least one block.
long long hop_samples(const GraphDesign &graph, std::size_t position, int coefficients) {
    const UnitDesign &dwt = graph.units[position];
    // The fallback of 0 leads to a hop of 0, which the last line raises to one block, the
    // costliest case.
    float fraction = constant_or(dwt, 2, 0.0f);
    // Both tests are negated so that they catch NaN, which becomes 1 here. Afterwards the fraction
    // lies between 0 and 1.
    if (!(fraction < 1.0f)) fraction = 1.0f;
    if (!(fraction > 0.0f)) fraction = 0.0f;
    const float frame_input = constant_or(dwt, 5, 0.0f);
    // Converting a float that does not fit the integer type is undefined, so infinities, NaN and
    // anything from 1e9 up become 0 and then count as the whole buffer.
    long long frame = std::isfinite(frame_input) && std::fabs(frame_input) < 1e9f ? static_cast<long long>(frame_input) : 0;
    if (frame < 1 || frame > coefficients) frame = coefficients;
    const long long block = std::max(graph.block_size, 1);
    // Integer division drops the partial block: 0.3 of 1024 is 307, which at a block size of 64
    // holds 4 blocks, a hop of 256.
    const long long hop = static_cast<long long>(fraction * static_cast<float>(frame)) / block * block;
    // At least one block, and a block is at least 1, so graph_cost can divide by the result.
    return std::max(hop, block);
}

} // namespace

GraphCost graph_cost(const GraphDesign &graph, double sample_rate) {
    const std::vector<int> sources = chain_sources(graph);
    std::vector<double> per_chain(graph.units.size(), 0.0);
    GraphCost cost;
    for (std::size_t i = 0; i < graph.units.size(); ++i) {
        // A unit with no DWT behind it adds no work.
        if (sources[i] < 0) continue;
        const auto dwt = static_cast<std::size_t>(sources[i]);
        const int coefficients = std::max(frame_coefficients(graph, dwt), 0);
        const long long hop = hop_samples(graph, dwt, coefficients);
        // With 1024 coefficients, a hop of 256 and 48000 samples per second, one unit adds 192000.
        const double work = static_cast<double>(coefficients) * sample_rate / static_cast<double>(hop);
        cost.coefficients_per_second += work;
        per_chain[dwt] += work;
        // The sums only grow, so comparing after each addition is enough to find the largest at
        // the end. On a tie the chain that got there first stays.
        if (cost.heaviest < 0 || per_chain[dwt] > per_chain[static_cast<std::size_t>(cost.heaviest)]) {
            cost.heaviest = static_cast<int>(dwt);
            cost.heaviest_coefficients = coefficients;
            cost.heaviest_hop = static_cast<int>(hop);
        }
    }
    return cost;
}

std::string cost_text(const GraphCost &cost) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2g coefficients per second of audio", cost.coefficients_per_second);
    return text;
}

void check_graph_cost(const GraphDesign &graph, double sample_rate, bool force) {
    const GraphCost cost = graph_cost(graph, sample_rate);
    // Past this line some unit has added work, so cost.heaviest is a valid position and can index
    // the units below.
    if (force || cost.coefficients_per_second <= most_coefficients_per_second) return;
    char bound[32];
    std::snprintf(bound, sizeof bound, "%.2g", most_coefficients_per_second);
    const UnitDesign &dwt = graph.units[static_cast<std::size_t>(cost.heaviest)];
    throw InputError(graph.source + ": the units would work through " + cost_text(cost) + ", more than " + bound +
                     " (the heaviest chain starts at unit \"" + dwt.id + "\": " +
                     std::to_string(cost.heaviest_coefficients) + " coefficients every " +
                     std::to_string(cost.heaviest_hop) + (cost.heaviest_hop == 1 ? " sample" : " samples") +
                     "); a larger hop or block size makes it lighter, --force runs it anyway");
}

} // namespace norvane
