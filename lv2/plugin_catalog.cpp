/*
 * Builds the table that describes each plug-in's ports and the unit graphs that the built-in ones
 * run. Small helpers fill in port records, make_catalog assembles them into plug-ins, and
 * plugin_catalog keeps the result for find_plugin to search. chain_design turns a kind and its
 * frame and wavelet settings into linked units, and graph_latency works out the delay of such a
 * graph or of one from elsewhere. The two halves meet through strings and numbers only: a port
 * names a unit id and an input index, which must match what chain_design writes.
 */
#include "plugin_catalog.h"

#include "tools/graph/kind_names.h"

#include <algorithm>
#include <cmath>

namespace norvane::lv2 {

namespace {

// Sets both the top of the wavelet port's range and the number of its scale points, so the two
// agree: kinds run from 0 to 41.
constexpr int wavelet_kinds = 42;

// Fields not set here keep PortInfo's defaults: role none, range 0 to 1, default 0, all flags off.
PortInfo port_of(PortKind kind, const std::string &symbol, const std::string &name) {
    PortInfo port;
    port.kind = kind;
    port.symbol = symbol;
    port.name = name;
    return port;
}

PortInfo audio(PortKind kind, const char *symbol, const char *name) { return port_of(kind, symbol, name); }

PortInfo control(const char *symbol, const char *name, float minimum, float maximum, float default_value) {
    PortInfo port = port_of(PortKind::control_in, symbol, name);
    port.minimum = minimum;
    port.maximum = maximum;
    port.default_value = default_value;
    return port;
}

// The unit and input must match a unit in chain_design, and the compiler can't check it. The id
// goes without a channel suffix, and input counts from 0 with the incoming chain first: "path"
// names unit "t", input 1, the first constant after from("a").
PortInfo unit_control(const char *symbol, const char *name, const char *unit, int input, float minimum,
                      float maximum, float default_value, const char *comment) {
    PortInfo port = control(symbol, name, minimum, maximum, default_value);
    port.role = PortRole::unit_input;
    port.unit = unit;
    port.input = input;
    port.comment = comment;
    return port;
}

// The default is a kind's index and differs by plug-in: denoise passes 8, the others 2.
PortInfo wavelet_port(int default_kind) {
    // The maximum is inclusive, hence the count less one.
    PortInfo port = control("wavelet", "Wavelet", 0, wavelet_kinds - 1, static_cast<float>(default_kind));
    port.role = PortRole::wavelet;
    port.integer = port.enumeration = true;
    port.comment = "The wavelet of the transform; changing it rebuilds the chain (a short crossfade).";
    // Each point's value is its index, the same number that ChainSettings::wavelet carries to the
    // units.
    for (int kind = 0; kind < wavelet_kinds; ++kind)
        port.points.push_back({wavelet_kind_name(kind), static_cast<float>(kind)});
    return port;
}

PortInfo frame_port() {
    PortInfo port = control("frame", "Frame size", 256, 4096, 1024);
    port.role = PortRole::frame;
    port.integer = port.enumeration = true;
    port.units = "frame";
    port.comment = "Samples per transform frame: longer frames resolve lower tones and delay more; "
                   "changing it rebuilds the chain (a short crossfade) and changes the latency.";
    // Doubling gives five choices: 256, 512, 1024, 2048 and 4096. denoise_design relies on powers
    // of two when it counts the levels.
    for (int frame = 256; frame <= 4096; frame *= 2)
        port.points.push_back({std::to_string(frame), static_cast<float>(frame)});
    return port;
}

// The lag told to the host is larger than what graph_latency returns, which leaves out the FIFO:
// for a frame of 1024 it is 1023 against 960.
PortInfo latency_port(const char *comment = "Samples the output lags the input: the frame size less one.") {
    PortInfo port = port_of(PortKind::latency_out, "latency", "Latency");
    // Above the 4095 that the largest choice of the frame port gives; the graph plug-in shares
    // this port and takes its frames from a file.
    port.maximum = 8192;
    port.integer = true;
    port.units = "frame";
    port.comment = comment;
    return port;
}

// The four ports of a stereo plug-in, grouped so that hosts pair them.
std::vector<PortInfo> stereo_audio() {
    std::vector<PortInfo> ports{audio(PortKind::audio_in, "in_l", "In L"), audio(PortKind::audio_in, "in_r", "In R"),
                                audio(PortKind::audio_out, "out_l", "Out L"),
                                audio(PortKind::audio_out, "out_r", "Out R")};
    // Group and side follow from the position, so the list above must stay in the order in left,
    // in right, out left, out right.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].group = i < 2 ? "in" : "out";
        ports[i].channel = i % 2 == 0 ? "left" : "right";
    }
    return ports;
}

std::vector<PortInfo> denoise_ports(int channels) {
    std::vector<PortInfo> ports;
    // Any count other than 1 gets the stereo set, so only 1 and 2 make sense here.
    if (channels == 1) {
        ports = {audio(PortKind::audio_in, "in", "In"), audio(PortKind::audio_out, "out", "Out")};
    } else {
        ports = stereo_audio();
    }
    PortInfo strength = control("strength", "Strength", 0, 6, 2.0f);
    strength.role = PortRole::strength;
    strength.comment = "The soft threshold in deviations of the noise estimate: 0 leaves the sound alone.";
    PortInfo mode = control("learn", "Learn noise", 0, 2, 0);
    mode.role = PortRole::noise_mode;
    mode.integer = mode.enumeration = true;
    mode.comment = "Follow: the noise level is estimated as the sound plays. Learn: play a stretch of noise "
                   "alone; its level is measured. Hold: keep the learned level.";
    mode.points = {{"Follow", 0}, {"Learn", 1}, {"Hold", 2}};
    // The order of these pushes is the port numbering, since port_index returns the position in
    // the list. Moving one renumbers the ports after it.
    ports.push_back(strength);
    ports.push_back(wavelet_port(8));
    ports.push_back(frame_port());
    ports.push_back(mode);
    ports.push_back(latency_port());
    return ports;
}

// The plug-in's own controls go between the audio pair and the shared ports. For band this gives
// in 0, out 1, scales 2, wipe 3, wavelet 4, frame 5, latency 6.
std::vector<PortInfo> mono_ports(std::vector<PortInfo> controls, int default_wavelet) {
    std::vector<PortInfo> ports{audio(PortKind::audio_in, "in", "In"), audio(PortKind::audio_out, "out", "Out")};
    ports.insert(ports.end(), controls.begin(), controls.end());
    ports.push_back(wavelet_port(default_wavelet));
    ports.push_back(frame_port());
    ports.push_back(latency_port());
    return ports;
}

// daub8: Haar's square steps put stair-step distortion on whatever is kept.
constexpr int transient_wavelet = 2;

std::vector<PortInfo> transient_controls() {
    PortInfo path = unit_control("path", "Path threshold", "t", 1, 0, 40, 18.0f,
                                 "The least sum of magnitudes along a kept path, in multiples of the input's "
                                 "running RMS level (or absolute with Relative off).");
    PortInfo end = unit_control("end", "End threshold", "t", 2, 0, 20, 3.0f,
                                "The least magnitude of the coefficient that ends a kept path, in multiples of "
                                "the input's running RMS level (or absolute with Relative off).");
    // Marks both thresholds as multiples of the running level while Relative is on; with it off,
    // 18 and 3 would be taken as plain magnitudes.
    path.scaled = end.scaled = true;
    PortInfo relative = control("relative", "Relative", 0, 1, 1);
    relative.role = PortRole::relative;
    relative.toggled = true;
    relative.comment = "On: the thresholds are multiples of the input's RMS level over the last 0.3 s, so the "
                       "same settings work at any level. Off: they are magnitudes, as the unit takes them.";
    return {path, end, relative};
}

// The side-chain is a second audio input at index 1, ahead of the output, so the output is port 2
// here and not 1 as in the other mono plug-ins.
std::vector<PortInfo> cross_ports() {
    PortInfo side = audio(PortKind::audio_in, "sidechain", "Side-chain");
    side.side_chain = true;
    side.comment = "The modulator: its wavelet magnitudes shape the main input.";
    PortInfo normalise = control("normalise", "Normalise", 0, 1, 1);
    normalise.role = PortRole::normalise;
    normalise.toggled = true;
    normalise.comment = "On: the product is brought to the main input's running level, whatever the side-chain's "
                        "level. Off: the raw product, which scales with the side-chain's level.";
    PortInfo gain = control("gain", "Output gain", -24, 24, 0);
    gain.role = PortRole::out_gain;
    gain.units = "db";
    gain.comment = "Gain after the normalising, on the whole output.";
    PortInfo mix = control("mix", "Mix", 0, 1, 1);
    mix.role = PortRole::mix;
    mix.comment = "1: the cross-synthesis alone; 0: the main input alone, delayed by the latency. With silence on "
                  "the side-chain only this dry share is heard.";
    std::vector<PortInfo> ports{audio(PortKind::audio_in, "in", "In"), side, audio(PortKind::audio_out, "out", "Out"),
                                normalise, gain, mix, wavelet_port(2), frame_port(), latency_port()};
    return ports;
}

// There is no wavelet or frame port, because the graph file sets those for its own units. Audio
// takes indices 0 to 3 and the messages 4 and 5, so control_k sits at 5 + k and the latency port
// comes last.
std::vector<PortInfo> graph_ports() {
    std::vector<PortInfo> ports = stereo_audio();
    PortInfo messages = port_of(PortKind::atom_in, "control", "Control");
    messages.comment = "Parameter messages: the graph file.";
    PortInfo notify = port_of(PortKind::atom_out, "notify", "Notify");
    notify.comment = "The graph file in use, for the host's display.";
    ports.push_back(messages);
    ports.push_back(notify);
    for (int k = 1; k <= max_controls; ++k) {
        const std::string n = std::to_string(k);
        // The joined strings are temporaries, but they live until the end of this statement and
        // control copies the text into the port, so the pointers don't outlast them.
        PortInfo knob = control(("control_" + n).c_str(), ("Control " + n).c_str(), 0, 1, generic_control_default);
        knob.role = PortRole::knob;
        // For a knob this is the control's number, counted from 1, not the index of a unit input.
        knob.input = k;
        knob.comment = "Generic control " + n + ": the graph file's controls section maps it onto unit inputs. "
                       "At 0.5 the input keeps the value the file writes; 0 gives the section's min, 1 its max.";
        ports.push_back(knob);
    }
    ports.push_back(latency_port("Samples the output lags the input, worked out from the graph file's IDWTs: "
                                 "the longest frame less one; 0 without a file."));
    return ports;
}

// The braces fill PluginInfo in the order of its members, so a new member in the middle of the
// struct shifts every entry below. A slug is part of the URI: changing it makes find_plugin miss
// the plug-in under its former URI.
std::vector<PluginInfo> make_catalog() {
    std::vector<PluginInfo> all;
    all.push_back({PluginKind::denoise_mono, "denoise-mono", "Wavelet Denoise (mono)", "lv2:FilterPlugin",
                   "Removes broadband noise by soft-thresholding the wavelet coefficients; the noise level "
                   "is estimated as the sound plays, or learned from a stretch of noise alone.",
                   1, denoise_ports(1)});
    all.push_back({PluginKind::denoise_stereo, "denoise-stereo", "Wavelet Denoise (stereo)", "lv2:FilterPlugin",
                   "Wavelet Denoise for two channels, each with its own noise estimate.", 2, denoise_ports(2)});
    all.push_back({PluginKind::band, "band", "Wavelet Band", "lv2:FilterPlugin",
                   "Silences whole scale levels (low or high scales) and the start of every level.", 1,
                   mono_ports({unit_control("scales", "Scales", "f", 1, -1, 1, 0,
                                            "Above 0 the share of levels silenced from the coarse end (removes "
                                            "low scales), below 0 from the fine end."),
                               unit_control("wipe", "Time wipe", "w", 1, 0, 1, 0,
                                            "The share of every level silenced from its start.")},
                              2)});
    // Its role is hold and it names no unit, so unlike the levels port it doesn't map onto an
    // input of the graph.
    PortInfo freeze = control("freeze", "Freeze", 0, 1, 0);
    freeze.role = PortRole::hold;
    freeze.toggled = true;
    freeze.comment = "On: the coarse levels of the last second of sound are held, as a loop that keeps a steady "
                     "tone's pitch, while the fine detail goes on.";
    PortInfo levels = unit_control("levels", "Levels held", "f", 1, 0, 1, 0.5f,
                                   "The share of the levels, from the coarsest, that freezes.");
    // The chains keep the coarse share: they silence the rest from the fine end.
    levels.input_at_0 = -1.0f;
    // The port runs 0 to 1 while the unit input runs -1 to 0. The default of 0.5 lies halfway, at
    // -0.5, which is the constant chain_design writes into the "f" units; change them together.
    levels.input_at_1 = 0.0f;
    all.push_back({PluginKind::freeze, "freeze", "Wavelet Freeze", "lv2:SpectralPlugin",
                   "Holds the coarse scale levels of a sound while its fine detail goes on.", 1,
                   mono_ports({freeze, levels}, 2)});
    all.push_back({PluginKind::transient, "transient", "Transient Extractor", "lv2:FilterPlugin",
                   "Keeps the coefficients on strong paths through the tree of scale levels: clicks and "
                   "attacks stay, steady tones and noise go. The thresholds follow the sound's level.",
                   1, mono_ports(transient_controls(), transient_wavelet)});
    all.push_back({PluginKind::cross, "cross", "Wavelet Cross-Synthesis", "lv2:SpectralPlugin",
                   "Multiplies the main input's detail coefficients by the side-chain's magnitudes: the "
                   "side-chain's time-scale envelope shapes the main sound.",
                   1, cross_ports()});
    all.push_back({PluginKind::graph, "graph", "Wavelet Graph", "lv2:SpectralPlugin",
                   "Runs any graph file of the module's units; its controls section maps the eight "
                   "generic controls onto unit inputs. Without a file the sound passes through.",
                   2, graph_ports()});
    return all;
}

// Takes the inputs by value and moves them into the design, so a braced list at the call isn't
// copied a second time.
UnitDesign unit(const std::string &id, const char *kind, Rate rate, std::vector<InputSource> inputs) {
    return {id, kind, rate, std::move(inputs)};
}

InputSource number(double v) { return InputSource::constant(static_cast<float>(v)); }
InputSource from(const std::string &id) { return InputSource::unit_output(id); }

// The order of the inputs is a contract: graph_latency reads input 0 of a DWT as its buffer
// number.
UnitDesign dwt(const std::string &id, int buffer, int channel, double hop, int window, int frame, int wavelet) {
    return unit(id, "DWT", Rate::audio,
                {number(buffer), InputSource::channel_of(channel, Rate::audio), number(hop), number(window), number(0),
                 number(frame), number(wavelet)});
}

// The frame must stay at input 2, where graph_latency looks for it. Frame and wavelet come from
// the same settings as the DWT's, so both ends of a chain agree.
UnitDesign idwt(const std::string &id, const std::string &chain, const ChainSettings &s) {
    return unit(id, "IDWT", Rate::audio, {from(chain), number(0), number(s.frame), number(s.wavelet)});
}

// A new frame starts every half frame. Sine windows at both ends then overlap as sin² + cos² = 1,
// which keeps the level of an unchanged chain; another hop would break that sum.
UnitDesign main_dwt(const std::string &id, int buffer, int channel, const ChainSettings &s) {
    return dwt(id, buffer, channel, 0.5, 0, s.frame, s.wavelet);
}

// Builds one separate chain per channel. A frame of 1024 has 10 levels, so each channel runs a, l9
// down to l0, s, y: 13 units, with ids such as "l9.1" in the second channel.
GraphDesign denoise_design(int channels, const ChainSettings &s) {
    GraphDesign g;
    // One buffer of a frame's length per channel; the channel number doubles as the buffer number
    // below, so the chains don't share one.
    g.buffers.assign(static_cast<std::size_t>(channels), s.frame);
    // Rounding keeps a log2 result just under a whole number from losing a level. The frame should
    // be a power of two: 1024 gives 10.
    const int levels = static_cast<int>(std::lround(std::log2(static_cast<double>(s.frame))));
    for (int c = 0; c < channels; ++c) {
        const std::string x = channel_suffix(c);
        g.units.push_back(main_dwt("a" + x, c, c, s));
        // Finest level's first: see denoise_stage.h.
        std::string chain = "a" + x;
        // The test comes before the decrement, so the body sees levels - 1 down to 0: 9 to 0 for a
        // frame of 1024.
        for (int j = levels; j-- > 0;) {
            const std::string id = "l" + std::to_string(j) + x;
            // The last input is the coefficient at which the level starts: 512 for l9, 256 for l8,
            // down to 1 for l0. Coefficient 0, the scaling one, is left to the "s" unit after the
            // loop.
            g.units.push_back(unit(id, "WT_SoftThreshold", Rate::control, {from(chain), number(0), number(1 << j)}));
            chain = id;
        }
        g.units.push_back(unit("s" + x, "WT_SoftThreshold", Rate::control, {from(chain), number(0), number(0)}));
        g.units.push_back(idwt("y" + x, "s" + x, s));
        g.outputs.push_back("y" + x);
    }
    return g;
}

// The middle units must already be linked: the first reads "a", and the last one in the list feeds
// the IDWT. With an empty middle the IDWT would read "a" directly.
GraphDesign mono_design(const ChainSettings &s, const std::vector<UnitDesign> &middle) {
    GraphDesign g;
    g.buffers = {s.frame};
    g.units.push_back(main_dwt("a", 0, 0, s));
    g.units.insert(g.units.end(), middle.begin(), middle.end());
    // The new unit, with its own copy of the id, is complete before push_back runs, so a
    // reallocation of the vector can't invalidate the reference to the last id.
    g.units.push_back(idwt("y", g.units.back().id, s));
    g.outputs = {"y"};
    return g;
}

} // namespace

int PluginInfo::port_index(const std::string &symbol) const {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].symbol == symbol) return static_cast<int>(i);
    return -1;
}

// Built on the first call and then kept for the life of the program; C++ makes that first call
// safe across threads. References and pointers into the table therefore stay valid.
const std::vector<PluginInfo> &plugin_catalog() {
    static const std::vector<PluginInfo> catalog = make_catalog();
    return catalog;
}

// Compares the full URI, not the slug, and returns null when none matches. The pointer belongs to
// the catalog and must not be deleted.
const PluginInfo *find_plugin(const std::string &uri) {
    for (const PluginInfo &info : plugin_catalog())
        if (info.uri() == uri) return &info;
    return nullptr;
}

std::string channel_suffix(int channel) { return channel == 0 ? std::string() : "." + std::to_string(channel); }

// Constants at inputs that ports name are only starting values: "t" is built with 0 for both
// thresholds, not with the port defaults of 18 and 3. For the graph kind the result has no units
// or outputs, only the source and block size.
GraphDesign chain_design(PluginKind kind, const ChainSettings &s) {
    GraphDesign g;
    switch (kind) {
    case PluginKind::denoise_mono:
        g = denoise_design(1, s);
        break;
    case PluginKind::denoise_stereo:
        g = denoise_design(2, s);
        break;
    case PluginKind::band:
        g = mono_design(s, {unit("f", "WT_FilterScale", Rate::control, {from("a"), number(0)}),
                            unit("w", "WT_TimeWipe", Rate::control, {from("f"), number(0)})});
        break;
    case PluginKind::freeze:
        // Two chains although the plug-in has one audio channel: channel 0 carries the live sound
        // and channel 1 the feed. Both get the same "f" share, so y and y.1 cover the same levels
        // and can be exchanged.
        g.buffers = {s.frame, s.frame};
        for (int c = 0; c < 2; ++c) {
            const std::string x = channel_suffix(c);
            g.units.push_back(main_dwt("a" + x, c, c, s));
            g.units.push_back(unit("f" + x, "WT_FilterScale", Rate::control, {from("a" + x), number(-0.5)}));
            g.units.push_back(idwt("y" + x, "f" + x, s));
            g.outputs.push_back("y" + x);
        }
        break;
    case PluginKind::transient:
        g = mono_design(s, {unit("t", "WT_Transient", Rate::control, {from("a"), number(0), number(0), number(0)})});
        break;
    case PluginKind::cross:
        g.buffers = {s.frame, s.frame};
        // Units are listed after those they read. "b" has a buffer and an input channel of its
        // own, and only the product "m" goes on to the single IDWT.
        g.units = {main_dwt("a", 0, 0, s), main_dwt("b", 1, 1, s),
                   unit("m", "WT_Mul", Rate::control, {from("a"), from("b")}), idwt("y", "m", s)};
        g.outputs = {"y"};
        break;
    case PluginKind::graph:
        break;
    }
    // Set after the switch because several cases assign a whole new design to g, which would wipe
    // anything set before it.
    g.source = "plug-in chain";
    g.block_size = block_size;
    return g;
}

// Takes the maximum over the IDWTs, not the sum, so chains side by side count once: frames of 1024
// and 4096 with blocks of 64 give 4096 - 64 = 4032.
std::size_t graph_latency(const GraphDesign &design) {
    std::size_t latency = 0;
    for (const UnitDesign &u : design.units) {
        if (u.unit != "IDWT" || u.inputs.size() < 3) continue;
        // A frame that isn't a constant can't be read from the design, so it counts as 0 and is
        // traced to its buffer like a written 0.
        int frame = u.inputs[2].kind == InputSource::Kind::constant ? static_cast<int>(u.inputs[2].value) : 0;
        if (frame <= 0) {
            // A frame of 0 uses the whole buffer that reaches the IDWT: follow
            // the chain back to the DWT that started it.
            const UnitDesign *at = &u;
            // Follows input 0 only, so in a unit with two chains, such as "m" in the cross graph,
            // the first decides. An id that isn't found ends the walk with null, which the next
            // test catches, and the frame then stays at 0 or below and adds nothing.
            while (at && at->unit != "DWT" && !at->inputs.empty() && at->inputs[0].kind == InputSource::Kind::unit)
                at = design.find(at->inputs[0].unit);
            if (at && at->unit == "DWT" && at->inputs[0].kind == InputSource::Kind::constant)
                frame = buffer_frames(design, static_cast<int>(at->inputs[0].value));
        }
        // The test guards the subtraction: a frame of 32 would give -32, which becomes a huge
        // number as size_t. Frames up to one block add no latency.
        if (frame > design.block_size)
            latency = std::max(latency, static_cast<std::size_t>(frame - design.block_size));
    }
    return latency;
}

} // namespace norvane::lv2
