// The plug-ins of the bundle: each one's URI, name and ports, and the graph
// of units that it runs. One table serves the plug-in binary and the
// program that writes the bundle's Turtle files, so what a host reads
// about a port is what the binary does with it.
#pragma once

#include "tools/graph/graph_design.h"

#include <cstddef>
#include <string>
#include <vector>

namespace norvane::lv2 {

inline constexpr const char *uri_base = "http://norvane.org/plugins/";

enum class PluginKind { denoise_mono, denoise_stereo, band, freeze, transient, cross, graph };

enum class PortKind { audio_in, audio_out, control_in, latency_out, atom_in, atom_out };

// What a control input port does.
enum class PortRole {
    none,
    frame,      // frame size: rebuilds the graph
    wavelet,    // wavelet kind: rebuilds the graph
    unit_input, // a constant input of every channel's copy of one unit
    strength,   // denoise: threshold in noise deviations
    noise_mode, // denoise: running / learn / hold
    knob,       // a graph file's generic control 1..8
    normalise,  // cross: bring the product to the main input's level (on / off)
    out_gain,   // cross: output gain in dB
    mix,        // cross: share of the product against the delayed main input
    relative,   // transient: thresholds in multiples of the running level (on / off)
    hold,       // freeze: the switch
};

struct ScalePoint {
    std::string label;
    float value;
};

struct PortInfo {
    PortKind kind = PortKind::audio_in;
    std::string symbol;
    std::string name;
    PortRole role = PortRole::none;
    std::string unit;    // unit_input: the unit's id (without channel suffix)
    int input = 0;       // unit_input: input index; knob: control number
    float minimum = 0.0f, maximum = 1.0f, default_value = 0.0f;
    bool integer = false, toggled = false, enumeration = false, side_chain = false;
    bool scaled = false; // unit_input: times the input's running level while `relative` is on
    float input_at_0 = 0.0f, input_at_1 = 1.0f; // unit_input: what the port's 0 and 1 set
    std::string units;   // an LV2 unit (units: namespace), or empty
    std::string group;   // a stereo pair's group ("in", "out"), or empty
    std::string channel; // its place in the group: "left" or "right"
    std::string comment;
    std::vector<ScalePoint> points;
};

struct PluginInfo {
    PluginKind kind;
    std::string slug;  // the URI is uri_base + slug
    std::string name;
    std::string lv2_class; // e.g. "lv2:FilterPlugin"
    std::string comment;
    int channels = 1;      // audio channels in and out (the side-chain not counted)
    std::vector<PortInfo> ports;

    std::string uri() const { return uri_base + slug; }
    // Index of the port with this symbol, or -1.
    int port_index(const std::string &symbol) const;
};

// Every plug-in, in a fixed order.
const std::vector<PluginInfo> &plugin_catalog();
const PluginInfo *find_plugin(const std::string &uri);

// The settings a plug-in's graph is built with: the units read them only
// at construction.
struct ChainSettings {
    int frame = 1024;
    int wavelet = 2;
};

inline constexpr int block_size = 64;
// Where a graph file's generic controls start: the value the file writes.
inline constexpr float generic_control_default = 0.5f;

// The graph a built-in plug-in runs (not the graph plug-in, whose graph
// comes from its file). Every chain is DWT (sine window, hop 1/2: unity
// gain) -> units -> IDWT; unit ids are those the ports name, with ".1"
// for the second channel's (or the second chain's) copy:
//
//   denoise   a: DWT   lJ .. l0: WT_SoftThreshold from level J (the finest) .. 0
//             s: WT_SoftThreshold from the scaling coefficient   y: IDWT(s)
//             (run as two graphs, DWT and the rest: denoise_stage.h)
//   band      a: DWT   f: WT_FilterScale   w: WT_TimeWipe   y: IDWT
//   freeze    a: DWT(live)   f: WT_FilterScale   y: IDWT;  a.1 .. y.1 the same of the
//             feed (live, or the held loop): the plug-in plays live - y + y.1
//   transient a: DWT   t: WT_Transient   y: IDWT
//   cross     a: DWT(main)   b: DWT(side-chain)   m: WT_Mul(a, b)   y: IDWT(m)
GraphDesign chain_design(PluginKind kind, const ChainSettings &settings);

// Samples the graph delays its input by in the engine (before the FIFO):
// the largest frame less the block size over its IDWTs, 0 without one.
std::size_t graph_latency(const GraphDesign &design);

// The suffix of channel c's copy of a unit: "" for channel 0, ".1" after.
std::string channel_suffix(int channel);

} // namespace norvane::lv2
