// A graph as a file describes it: buffers, units in graph order with each
// input wired to a constant, a channel of the input audio or an earlier
// unit, and the units whose output 0 becomes the rendered channels. Graph
// files and inline chains both turn into this; the render loop builds the
// engine's graph from it.
#pragma once

#include "engine/graph.h"

#include <string>
#include <vector>

namespace norvane {

struct InputSource {
    enum class Kind { constant, channel, unit } kind = Kind::constant;
    float value = 0.0f;      // constant
    int channel = 0;         // channel of the input audio
    Rate rate = Rate::audio; // channel: audio, or control (the block's first sample)
    std::string unit;        // id of an earlier unit: its output 0

    static InputSource constant(float v) { return {Kind::constant, v, 0, Rate::audio, {}}; }
    static InputSource channel_of(int k, Rate r) { return {Kind::channel, 0.0f, k, r, {}}; }
    static InputSource unit_output(std::string id) { return {Kind::unit, 0.0f, 0, Rate::audio, std::move(id)}; }
};

struct UnitDesign {
    std::string id;
    std::string unit; // registered name
    Rate rate = Rate::audio;
    std::vector<InputSource> inputs; // in index order
};

// One of a front-end's generic controls (a plug-in's eight knobs) set onto
// a constant input of a unit. The control's position p, 0 to 1, gives the
// input in two straight pieces: p = 0 gives minimum, p = 1/2 (where the
// control starts) the value written in the file, p = 1 maximum; so a
// control left alone runs the graph as written. A render from the command
// line uses the value written in the file.
struct ControlMapping {
    int control = 1;   // 1 .. max_controls
    std::string name;  // what a host shows, may be empty
    std::string unit;  // id
    int input = 0;     // index
    float minimum = 0.0f;
    float maximum = 1.0f;
};

constexpr int max_controls = 8;

struct GraphDesign {
    std::string source; // what messages name: the file, or "--chain"
    int block_size = 64;
    std::vector<int> buffers;       // frames of global buffers 0, 1, ...
    std::vector<int> local_buffers; // frames of the graph's local buffers
    std::vector<UnitDesign> units;
    std::vector<std::string> outputs; // unit ids, one output channel each
    std::vector<ControlMapping> controls;

    const UnitDesign *find(const std::string &id) const;
    // Position of unit `id` in graph order, or -1.
    int position(const std::string &id) const;
    // `file: unit "t" (WT_SoftThreshold)`: how a message names a unit.
    std::string where(const UnitDesign &unit) const;
};

// Frames of the buffer that buffer number `number` names (global numbers
// first, then local ones), or -1 when it names none.
int buffer_frames(const GraphDesign &graph, int number);

} // namespace norvane
