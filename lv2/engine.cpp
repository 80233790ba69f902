#include "engine.h"

#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace norvane::lv2 {

namespace {

// Reads the noise-analysis frames of the block just run and sets the next
// block's thresholds from the estimate.
void after_denoise_block(void *context, const BuiltGraph &built, std::uint64_t) {
    auto &engine = *static_cast<Engine *>(context);
    for (DenoiseChannel &channel : engine.denoise) {
        if (built.graph->output(channel.analysis)[0] >= 0.0f) {
            const SoundBuffer &frame = built.world->buffers().record(channel.buffer);
            channel.tracker.add_frame({frame.sample_data, static_cast<std::size_t>(frame.sample_count)});
        }
        built.graph->set_constant(channel.threshold, 1,
                                  denoise_threshold(engine.strength, channel.tracker.estimate()));
    }
}

GraphDesign graph_file_design(const std::string &path, const Module &module, int channels) {
    GraphDesign design = load_graph_file(path);
    design.block_size = block_size;
    check_graph(design, module, channels);
    if (design.outputs.size() > static_cast<std::size_t>(channels))
        throw InputError(path + ": the graph has " + std::to_string(design.outputs.size()) +
                         " outputs; the plug-in has " + std::to_string(channels));
    return design;
}

void bind_unit_inputs(Engine &engine, const PluginInfo &info) {
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
        const PortInfo &port = info.ports[p];
        if (port.role != PortRole::unit_input) continue;
        for (int c = 0; c < info.channels; ++c) {
            const auto found = engine.built.units.find(port.unit + channel_suffix(c));
            if (found == engine.built.units.end()) continue;
            engine.knobs.push_back({static_cast<int>(p), found->second, static_cast<std::uint32_t>(port.input), 0.0f,
                                    1.0f});
        }
    }
}

void bind_graph_controls(Engine &engine, const PluginInfo &info) {
    for (const ControlMapping &control : engine.built.design.controls) {
        const int port = info.port_index("control_" + std::to_string(control.control));
        engine.knobs.push_back({port, engine.built.units.at(control.unit), static_cast<std::uint32_t>(control.input),
                                control.minimum, control.maximum - control.minimum});
    }
}

void bind_denoise(Engine &engine, const PluginInfo &info) {
    for (int c = 0; c < info.channels; ++c) {
        const std::string x = channel_suffix(c);
        DenoiseChannel channel;
        channel.analysis = engine.built.units.at("n" + x);
        channel.threshold = engine.built.units.at("t" + x);
        channel.buffer = static_cast<std::size_t>(info.channels + c);
        engine.denoise.push_back(std::move(channel));
    }
    engine.stream->set_observer(after_denoise_block, &engine);
}

} // namespace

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

float denoise_threshold(float strength, double sigma) {
    return static_cast<float>(static_cast<double>(strength) * sigma * std::sqrt(0.5));
}

std::unique_ptr<Engine> make_engine(const PluginInfo &info, const Module &module, double rate,
                                    const ChainSettings &settings, const std::string &graph_path) {
    // Building routes the module's messages through a process-wide sink for
    // a while; hosts may run several workers (one per instance) at once.
    static std::mutex building;
    const std::lock_guard<std::mutex> lock(building);
    auto engine = std::make_unique<Engine>();
    engine->settings = settings;
    engine->graph_path = graph_path;
    const GraphDesign design = info.kind == PluginKind::graph
                                   ? graph_file_design(graph_path, module, info.channels)
                                   : chain_design(info.kind, settings);
    if (info.kind != PluginKind::graph) check_graph(design, module, info.kind == PluginKind::cross ? 2 : info.channels);
    engine->built = build_graph(design, module, rate, BuildOptions{GraphUse::live, 1, pool_bytes_for(design)});
    engine->stream = std::make_unique<BlockStream>(engine->built);
    engine->latency = graph_latency(design) + engine->stream->latency();
    for (const int frames : design.buffers)
        engine->longest_frame = std::max(engine->longest_frame, static_cast<std::size_t>(frames));
    const auto outputs = static_cast<std::size_t>(engine->stream->output_channels());
    engine->out.assign(outputs, std::vector<float>(chunk_frames, 0.0f));
    for (auto &channel : engine->out)
        engine->out_ptr.push_back(channel.data());
    bind_unit_inputs(*engine, info);
    if (info.kind == PluginKind::graph) bind_graph_controls(*engine, info);
    if (info.kind == PluginKind::denoise_mono || info.kind == PluginKind::denoise_stereo) bind_denoise(*engine, info);
    return engine;
}

void apply_controls(Engine &engine, const PluginInfo &info, const float *const *ports) {
    for (Knob &knob : engine.knobs) {
        if (knob.port < 0 || !ports[knob.port]) continue;
        const float value = *ports[knob.port];
        if (value == knob.last || !std::isfinite(value)) continue;
        knob.last = value;
        engine.built.graph->set_constant(knob.unit, knob.input, knob.minimum + value * knob.scale);
    }
    if (engine.denoise.empty()) return;
    for (std::size_t p = 0; p < info.ports.size(); ++p) {
        if (!ports[p]) continue;
        const float value = *ports[p];
        if (!std::isfinite(value)) continue;
        if (info.ports[p].role == PortRole::strength) engine.strength = std::clamp(value, 0.0f, 1e6f);
        if (info.ports[p].role == PortRole::noise_mode) {
            const int mode = std::clamp(static_cast<int>(std::lround(value)), 0, 2);
            for (DenoiseChannel &channel : engine.denoise)
                channel.tracker.set_mode(static_cast<NoiseMode>(mode));
        }
    }
}

void process(Engine &engine, const float *const *input, std::size_t frames) {
    engine.stream->process(input, engine.out_ptr.data(), std::min(frames, chunk_frames));
}

} // namespace norvane::lv2
