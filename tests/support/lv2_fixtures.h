// What the LV2 plug-in tests share: one host over the build's bundle, the
// test signal, a graph file in a temporary directory, the render of a
// graph to compare against, and the check of a plug-in's output against
// that render once both are moved back by their delays.
#pragma once

#include "support/lv2_host.h"

#include "tools/graph/built_graph.h"
#include "tools/graph/graph_design.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvane::test {

inline const std::string lv2_base = "http://norvane.org/plugins/";

Lv2Host &lv2_host();

// Tones, a click every 0.1 s and white noise: every scale level busy.
std::vector<float> test_signal(double rate, std::size_t frames, std::uint32_t seed);

// One test_signal per channel, each with its own noise.
std::vector<std::vector<float>> inputs_for(std::size_t channels, double rate, std::size_t frames);

// A graph file in the test's temporary directory.
class GraphFile {
public:
    GraphFile(const std::string &name, const std::string &text);
    ~GraphFile();
    GraphFile(const GraphFile &) = delete;
    GraphFile &operator=(const GraphFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The render of `design` over `input`; `after_block` (may be empty) runs
// after each block, as a plug-in's per-block work does.
std::vector<std::vector<float>> render_design(const GraphDesign &design, const std::vector<std::vector<float>> &input,
                                              double rate,
                                              const std::function<void(BuiltGraph &, std::uint64_t)> &after_block = {});

// The plug-in's output moved back by its reported latency against the
// render moved back by the chain's own delay (the frame less the block,
// as `norvane render --align` would): out[k + latency] == render[k +
// chain_delay] for every k both cover; the first difference is reported.
void expect_aligned_equal(const std::vector<float> &out, const std::vector<float> &render, std::size_t latency,
                          std::size_t chain_delay);

} // namespace norvane::test
