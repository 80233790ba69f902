// A graph as Python holds it: a graph file or a dict read once, or an inline
// chain kept as text, since a chain is laid out anew for each channel count
// (one copy per channel).
#pragma once

#include "tools/graph/graph_design.h"

#include <cstddef>
#include <optional>
#include <string>

namespace norvane::python {

class GraphHandle {
public:
    static GraphHandle from_file(const std::string &path);
    static GraphHandle from_json(const std::string &text, const std::string &source);
    // Parses the chain once for one channel, so that a bad chain is
    // reported where it is made.
    static GraphHandle from_chain(const std::string &text);

    // The design for audio of `channels` channels (a negative count: as
    // laid out for one channel, or the file's own).
    GraphDesign design_for(int channels) const;
    bool is_chain() const { return !chain_.empty(); }
    const std::string &chain() const { return chain_; }

private:
    std::optional<GraphDesign> design_;
    std::string chain_;
};

// The samples by which the graph's audio outputs run late of its input:
// the largest delay of any output (an IDWT delays by its frame size less
// the block size, plus whatever delays the audio its DWT reads; outputs
// that are not audio count as 0). Throws InputError when a frame size that
// decides it is not a constant.
std::size_t graph_latency(const GraphDesign &design);

} // namespace norvane::python
