// A graph running over audio handed over in blocks of any length, for
// Python: the tools' BlockStream over a graph built once, with changes of
// constant inputs between blocks and the latest output of each unit.
#pragma once

#include "graph_handle.h"

#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"

#include <pybind11/numpy.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane::python {

namespace py = pybind11;

class StreamHandle {
public:
    // Builds the graph for `channels` input channels (a chain: one copy per
    // channel).
    StreamHandle(const GraphHandle &graph, double sample_rate, int channels, std::uint64_t max_memory);

    // Output frames as many as the block has, late by latency(). A long
    // block is run a piece at a time, looking for signals in between: a
    // KeyboardInterrupt there leaves the units part way through the
    // block, so the stream is closed and every later call refuses.
    py::array process(const py::handle &block);
    // Sets a constant input (index or label) of unit `unit_id`, from the next
    // engine block on. `value` may be a kind name for window and wavelet inputs.
    void set(const std::string &unit_id, const py::object &input, const py::object &value);
    // The first sample of the unit's output 0 after the last block run.
    float get(const std::string &unit_id);

    std::size_t latency() const { return graph_latency_ + stream_->latency(); }
    std::size_t graph_latency() const { return graph_latency_; }
    int block_size() const { return stream_->block_size(); }
    int channels() const { return channels_; }
    std::vector<std::string> outputs() const { return built_->design.outputs; }
    std::uint64_t blocks_run() const { return stream_->blocks_run(); }
    // True once a process() was interrupted.
    bool closed() const { return closed_.load(); }

private:
    UnitId unit_of(const std::string &unit_id) const;
    // Throws for a closed stream.
    void check_open() const;

    std::unique_ptr<BuiltGraph> built_;
    std::unique_ptr<BlockStream> stream_;
    int channels_;
    std::size_t graph_latency_;
    std::mutex mutex_; // one caller at a time: a stream is one timeline
    std::atomic<bool> closed_{false};
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
};

} // namespace norvane::python
