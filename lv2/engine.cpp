/*
 * Builds an engine from a built-in chain or a graph file, then feeds it control values and audio
 * in chunks of at most chunk_frames. make_engine() builds the units first and binds the knobs
 * afterwards, since each knob stores the id of a built unit. In each block apply_controls() comes
 * before process(): it records the port values, and for level-relative knobs process() turns those
 * records into unit inputs once it has measured the input. The freeze, cross and denoise stages
 * hang off the Engine as optional pointers, and a null pointer means the plug-in has no such
 * stage.
 */
#include "engine.h"

#include "tools/graph/control_outputs.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace norvane::lv2 {

namespace {

// [audio-thread]
void run_denoise(void *context, const float *const *input, float *const *output) {
    auto &engine = *static_cast<Engine *>(context);
    run_denoise_block(*engine.denoise, engine.built, input, output);
}

// The file's block size is overwritten before check_graph(), so the check sees the size the engine
// runs with. Fewer outputs than channels pass; more are refused, and so is a control signal used
// as an output, reported by its first message only.
GraphDesign graph_file_design(const std::string &path, const Module &module, int channels) {
    GraphDesign design = load_graph_file(path);
    design.block_size = block_size;
    check_graph(design, module, channels);
    // A detector's value played as sound is a full-scale step with a DC
    // offset: a hazard to ears and speakers, never what the user meant.
    const std::vector<std::string> control_signals = control_output_messages(design);
    if (!control_signals.empty())
        throw InputError(control_signals.front() + "; the plug-in plays audio outputs only (an IDWT's)");
    if (design.outputs.size() > static_cast<std::size_t>(channels))
        throw InputError(path + ": the graph has " + std::to_string(design.outputs.size()) +
                         " outputs; the plug-in has " + std::to_string(channels));
    return design;
}

// Returns null for an unknown unit or an input number past its list, and a knob with null info is
// set without a range check. The knob keeps this pointer, so the unit catalog's entry must outlive
// the engine.
const InputInfo *input_info(const BuiltGraph &built, const std::string &id, std::uint32_t input) {
    const UnitDesign *unit = built.design.find(id);
    const UnitInfo *info = unit ? find_unit_info(unit->unit) : nullptr;
    return info && input < info->inputs.size() ? &info->inputs[input] : nullptr;
}

void bind_unit_inputs(Engine &engine, const PluginInfo &info) {
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
        const PortInfo &port = info.ports[p];
        if (port.role != PortRole::unit_input) continue;
        // Every copy of the unit: one per channel, or the freeze's two chains.
        const float a = port.input_at_0, b = port.input_at_1;
        // The middle is the mean of the ends, so both pieces form one straight line: for ends 2
        // and 6 the middle is 4, and a port at 0.25 gives 3.
        const KnobMap map{0.0f, 0.5f, 1.0f, a, 0.5f * (a + b), b};
        for (int c = 0; c < 2; ++c) {
            const auto found = engine.built.units.find(port.unit + channel_suffix(c));
            // A copy this graph doesn't have, such as the second channel's in a mono chain, gets
            // no knob.
            if (found == engine.built.units.end()) continue;
            const auto input = static_cast<std::uint32_t>(port.input);
            engine.knobs.push_back({static_cast<int>(p), found->second, input, map, -1e30f, port.scaled,
                                    input_info(engine.built, found->first, input)});
        }
    }
}

void bind_graph_controls(Engine &engine, const PluginInfo &info) {
    const GraphDesign &design = engine.built.design;
    for (const ControlMapping &control : design.controls) {
        const int port = info.port_index("control_" + std::to_string(control.control));
        const float written = design.find(control.unit)->inputs[static_cast<std::size_t>(control.input)].value;
        // The two pieces may differ in slope. With minimum 0, written value 2 and maximum 10, a
        // port at 0.25 gives 1 and one at 0.75 gives 6.
        const KnobMap map{0.0f, generic_control_default, 1.0f, control.minimum, written, control.maximum};
        const auto input = static_cast<std::uint32_t>(control.input);
        engine.knobs.push_back({port, engine.built.units.at(control.unit), input, map, -1e30f, false,
                                input_info(engine.built, control.unit, input)});
    }
}

void set_cross_control(CrossLevel &level, PortRole role, float value) {
    if (role == PortRole::normalise) level.normalise = value > 0.5f;
    if (role == PortRole::out_gain) level.gain = static_cast<float>(std::pow(10.0, std::clamp(value, -24.0f, 24.0f) / 20.0));
    if (role == PortRole::mix) level.mix = std::clamp(value, 0.0f, 1.0f);
}

// Follows the input's level and sets the knobs that scale by it, once a
// chunk (at most 1024 samples, a small share of the level's 0.3 s).
// [audio-thread]
void follow_level(Engine &engine, const float *input, std::size_t frames) {
    // The power is updated even while relative mode is off, so switching it on starts from the
    // current level. A null input leaves the power as it was, and non-finite samples count as
    // silence.
    RunningLevel &level = engine.level;
    if (input) {
        double sum = 0.0;
        for (std::size_t i = 0; i < frames; ++i)
            if (std::isfinite(input[i])) sum += static_cast<double>(input[i]) * input[i];
        const double mean = sum / static_cast<double>(std::max<std::size_t>(frames, 1));
        // The first sound sets the level at once: from silence the follower
        // would let everything through for its first few tenths.
        const double keep = level.power > 0.0 ? std::pow(1.0 - level.step, static_cast<double>(frames)) : 0.0;
        // Raising to the number of frames makes the decay independent of how the host splits its
        // blocks. At 48 kHz a full chunk of 1024 keeps about 0.93 of the old power.
        level.power = keep * level.power + (1.0 - keep) * mean;
    }
    if (!level.relative) return;
    for (const Knob &knob : engine.knobs) {
        // -1e30 marks a knob that apply_controls() has not yet given a value; there is nothing to
        // scale.
        if (!knob.scaled || knob.last <= -1e29f) continue;
        const float set = knob.map(knob.last) * level.rms();
        if (!knob.info || in_range(*knob.info, static_cast<double>(set)))
            engine.built.graph->set_constant(knob.unit, knob.input, set);
    }
}

constexpr double level_seconds = 0.3;

} // namespace

// Needs low_at < middle_at < high_at, as each piece divides by its width.
float KnobMap::operator()(float value) const {
    if (value <= middle_at) return middle + (value - middle_at) * (middle - low) / (middle_at - low_at);
    return middle + (value - middle_at) * (high - middle) / (high_at - middle_at);
}

// For example, one 1024-sample buffer and 4 units give 1 MiB + 16 * 4 * 1024 * 4 = 1,310,720
// bytes.
std::size_t pool_bytes_for(const GraphDesign &design) {
    std::size_t frames = 0;
    for (const int f : design.buffers)
        frames += static_cast<std::size_t>(f);
    for (const int f : design.local_buffers)
        frames += static_cast<std::size_t>(f);
    // Room for several frames per unit (windows, overlap-add state,
    // frozen frames), with a floor for the units' small records.
    return (std::size_t{1} << 20) + 16 * sizeof(float) * frames * std::max<std::size_t>(design.units.size(), 1);
}

std::unique_ptr<Engine> make_engine(const PluginInfo &info, const Module &module, double rate,
                                    const ChainSettings &settings, const std::string &graph_path) {
    // Building routes the module's messages through a process-wide sink for
    // a while; hosts may run several workers (one per instance) at once.
    static std::mutex building;
    // Held until the function returns, so loading and checking a graph file also wait their turn.
    const std::lock_guard<std::mutex> lock(building);
    auto engine = std::make_unique<Engine>();
    engine->settings = settings;
    engine->graph_path = graph_path;
    const GraphDesign design = info.kind == PluginKind::graph
                                   ? graph_file_design(graph_path, module, info.channels)
                                   : chain_design(info.kind, settings);
    // The cross-synthesis reads its side-chain, the freeze its feed, as a
    // second channel.
    const bool two_inputs = info.kind == PluginKind::cross || info.kind == PluginKind::freeze;
    if (info.kind != PluginKind::graph) check_graph(design, module, two_inputs ? 2 : info.channels);
    const bool denoise = info.kind == PluginKind::denoise_mono || info.kind == PluginKind::denoise_stereo;
    if (denoise) {
        engine->denoise = make_denoise_stage(design, module, rate, info.channels, settings.frame, settings.wavelet,
                                             engine->built);
        // The stream keeps the raw Engine pointer as the callback's context, so the Engine must
        // stay at this heap address; moving the unique_ptr is fine.
        engine->stream = std::make_unique<BlockStream>(engine->built, info.channels, run_denoise, engine.get());
    } else {
        engine->built = build_graph(design, module, rate, BuildOptions{GraphUse::live, 1, pool_bytes_for(design)});
        engine->stream = std::make_unique<BlockStream>(engine->built);
    }
    // Must precede the freeze and cross set-up below, which take this latency to prepare their
    // stages.
    engine->latency = graph_latency(design) + engine->stream->latency();
    for (const int frames : design.buffers)
        engine->longest_frame = std::max(engine->longest_frame, static_cast<std::size_t>(frames));
    const auto outputs = static_cast<std::size_t>(engine->stream->output_channels());
    engine->out.assign(outputs, std::vector<float>(chunk_frames, 0.0f));
    // The pointers are taken once the vectors have their final size; resizing them later would
    // leave out_ptr dangling.
    for (auto &channel : engine->out)
        engine->out_ptr.push_back(channel.data());
    bind_unit_inputs(*engine, info);
    if (info.kind == PluginKind::graph) bind_graph_controls(*engine, info);
    // The step stays 0 for the other kinds, which is how process() knows to skip the level
    // follower.
    if (info.kind == PluginKind::transient) engine->level.step = 1.0 - std::exp(-1.0 / (level_seconds * rate));
    if (info.kind == PluginKind::freeze) {
        engine->freeze = std::make_unique<FreezeLoop>();
        prepare_freeze_loop(*engine->freeze, engine->latency, rate);
        engine->feed.assign(chunk_frames, 0.0f);
    }
    if (info.kind == PluginKind::cross) {
        engine->cross = std::make_unique<CrossLevel>();
        prepare_cross_level(*engine->cross, engine->latency, rate);
    }
    return engine;
}

void apply_controls(Engine &engine, const PluginInfo &info, const float *const *ports) {
    // Read in a pass of its own, so the knobs below see this block's setting wherever the port
    // stands in the list.
    for (std::size_t p = 0; p < info.ports.size(); ++p)
        if (info.ports[p].role == PortRole::relative && ports[p] && std::isfinite(*ports[p]))
            engine.level.relative = *ports[p] > 0.5f;
    for (Knob &knob : engine.knobs) {
        if (knob.port < 0 || !ports[knob.port]) continue;
        const float value = *ports[knob.port];
        const bool every_block = knob.scaled && engine.level.relative;
        // A scaled knob goes on even when unchanged: after relative mode is switched off, its
        // plain value has to replace the scaled one.
        if ((value == knob.last && !knob.scaled) || !std::isfinite(value)) continue;
        const float set = knob.map(value);
        // `last` is left alone too, so the earlier value stays in force and a port still out of
        // range is tested again next block.
        if (knob.info && !in_range(*knob.info, static_cast<double>(set))) continue;
        knob.last = value;
        // In relative mode only `last` is recorded here; follow_level() multiplies it by the level
        // and sets the input.
        if (!every_block) engine.built.graph->set_constant(knob.unit, knob.input, set);
    }
    if (!engine.denoise && !engine.cross && !engine.freeze) return;
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
        if (!ports[p]) continue;
        const float value = *ports[p];
        if (!std::isfinite(value)) continue;
        if (engine.cross) set_cross_control(*engine.cross, info.ports[p].role, value);
        // Can run every block, because set_frozen() returns at once when the state is unchanged.
        if (engine.freeze && info.ports[p].role == PortRole::hold) set_frozen(*engine.freeze, value > 0.5f);
        if (!engine.denoise) continue;
        if (info.ports[p].role == PortRole::strength) engine.denoise->strength = std::clamp(value, 0.0f, 1e6f);
        if (info.ports[p].role == PortRole::noise_mode)
            set_noise_mode(*engine.denoise, static_cast<NoiseMode>(std::clamp(static_cast<int>(std::lround(value)), 0, 2)));
    }
}

float RunningLevel::rms() const {
    // A floor of -80 dBFS: near silence the thresholds stay above the
    // rounding noise.
    return static_cast<float>(std::sqrt(std::max(power, 1e-8)));
}

void process(Engine &engine, const float *const *input, std::size_t frames) {
    // Frames past chunk_frames are dropped, not queued, so the caller has to split longer runs.
    frames = std::min(frames, chunk_frames);
    if (engine.level.step > 0.0) follow_level(engine, input[0], frames);
    if (engine.freeze) {
        freeze_feed(*engine.freeze, input[0], engine.feed.data(), frames);
        // The first chain hears the live input and the second the feed, which freeze_feed() must
        // already have filled for this chunk.
        const std::array<const float *, 2> chains{input[0], engine.feed.data()};
        engine.stream->process(chains.data(), engine.out_ptr.data(), frames);
        // The first output is both source and destination; this works because freeze_mix() reads
        // sample i of both chains before it writes sample i.
        freeze_mix(*engine.freeze, input[0], engine.out_ptr[0], engine.out_ptr[1], engine.out_ptr[0], frames);
        return;
    }
    engine.stream->process(input, engine.out_ptr.data(), frames);
    if (engine.cross) apply_cross_level(*engine.cross, input[0], input[1], engine.out_ptr[0], frames);
}

} // namespace norvane::lv2
