// One running graph of a plug-in instance: the built units, the FIFO that
// lets the host's run() lengths differ from the engine's block, the port
// values wired onto unit inputs, and (for denoise) the second graph and the
// noise estimate that sets its thresholds (denoise_stage.h). An instance holds one engine, and a second one
// while it crossfades to a rebuilt graph.
//
// make_engine() allocates, may do I/O (a graph file) and takes a lock (one
// build at a time in the process): it runs off the audio thread. Everything else allocates nothing, takes no lock and does
// no I/O. [audio-thread]
#pragma once

#include "cross_level.h"
#include "denoise_stage.h"
#include "freeze_loop.h"
#include "plugin_catalog.h"

#include "engine/module.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/unit_catalog.h"
#include "tools/render/block_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane::lv2 {

// The most frames an engine processes in one call; run() goes in pieces of
// at most this many.
inline constexpr std::size_t chunk_frames = 1024;

// A control port's value set onto a unit input, in two straight pieces:
// the port's value `middle_at` gives `middle`, `low_at` gives `low` and
// `high_at` gives `high` (beyond them the pieces go on). A port that gives
// the input as it is maps 0 to 0, 1/2 to 1/2 and 1 to 1; a graph file's
// generic control maps its default, 1/2, to the value written in the file,
// so a control left alone leaves the graph as `norvane render` runs it.
struct KnobMap {
    float low_at = 0.0f, middle_at = 0.5f, high_at = 1.0f;
    float low = 0.0f, middle = 0.5f, high = 1.0f;
    float operator()(float value) const;
};

struct Knob {
    int port = 0;
    UnitId unit{};
    std::uint32_t input = 0;
    KnobMap map{};
    float last = -1e30f; // the value set last, so unchanged ports cost nothing
    bool scaled = false; // set every block, times the running level, while relative
    const InputInfo *info = nullptr; // the input's range: a value outside it is not set
};

// The running RMS level of the input, which relative thresholds scale by:
// over a few tenths of a second, so a steady sound has a steady level and
// a click hardly moves it.
struct RunningLevel {
    bool relative = true;
    double power = 0.0;
    double step = 0.0;
    float rms() const;
};

struct Engine {
    ChainSettings settings;
    std::string graph_path; // the graph plug-in's file
    BuiltGraph built; // denoise: the analysis graph, its DWTs
    std::unique_ptr<BlockStream> stream;
    std::vector<Knob> knobs;
    std::unique_ptr<DenoiseStage> denoise;
    std::unique_ptr<CrossLevel> cross; // the cross-synthesis's output stage
    RunningLevel level;                // for knobs that scale by it
    std::unique_ptr<FreezeLoop> freeze; // the freeze's hold, and what feeds its second chain
    std::vector<float> feed;
    std::size_t latency = 0; // the chain's and the FIFO's
    std::size_t longest_frame = 0;
    std::vector<std::vector<float>> out;
    std::vector<float *> out_ptr;
};

// Builds the engine of `info` for audio at `rate`: the built-in chain with
// `settings`, or for the graph plug-in the graph file at `graph_path`.
// Throws InputError (a graph file that cannot be used) or norvane::Error.
std::unique_ptr<Engine> make_engine(const PluginInfo &info, const Module &module, double rate,
                                    const ChainSettings &settings, const std::string &graph_path);

// Sets the unit inputs from the control ports (`ports[i]`: port i's value,
// or nullptr when unconnected). [audio-thread]
void apply_controls(Engine &engine, const PluginInfo &info, const float *const *ports);

// Runs `frames` (at most chunk_frames) through the engine: `input[c]` for
// each channel the graph reads (nullptr: silence); the result is in
// engine.out. [audio-thread]
void process(Engine &engine, const float *const *input, std::size_t frames);

// Bytes of real-time pool an engine's graph gets: the module takes a few
// frames' worth per unit.
std::size_t pool_bytes_for(const GraphDesign &design);

} // namespace norvane::lv2
