// The bundle's plug-ins in our lilv host, as a DAW loads them: found
// through LV2_PATH, every port as described, the output sample for sample
// the render of the same chain once shifted by the reported latency at any
// run() lengths and sample rates, no allocation in run() (a rebuild
// included), the pools empty after cleanup(), and a saved state that
// plays the same after it is restored.
#include "support/alloc_counter.h"
#include "support/harness.h"
#include "support/lv2_fixtures.h"
#include "support/lv2_host.h"

#include "denoise_stage.h"

#include "tools/graph/built_graph.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/analysis/causal_noise.h"
#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

const std::string &base = lv2_base;

Lv2Host &host() { return lv2_host(); }

// The denoiser as its documentation gives it, in one graph: for each
// channel a second DWT, the same as the chain's, feeds the causal estimate,
// and from the next block on each level's threshold unit gets its share
// of strength times the level's noise, scaled down where that frame held
// a signal above it.
std::vector<std::vector<float>> render_denoise(const std::vector<std::vector<float>> &input, double rate, int frame,
                                               int wavelet, float strength) {
    // The frame is a power of two, so its base-2 logarithm is the number of wavelet levels: 512
    // gives 9 and 1024 gives 10. The per-level arrays below hold one entry more, for the scaling
    // coefficient.
    const int channels = static_cast<int>(input.size());
    const int levels = static_cast<int>(std::lround(std::log2(frame)));
    std::string units, buffers, outputs;
    // Two buffers go to every channel. The first `channels` of them belong to the audible chains
    // and the rest to the analysis DWTs, so in stereo channel 1 uses buffers 1 and 3. The
    // condition leaves out the comma after the last entry, which JSON does not allow.
    for (int c = 0; c < 2 * channels; ++c) buffers += "{\"frames\": " + std::to_string(frame) + "}" + (c + 1 < 2 * channels ? "," : "");
    for (int c = 0; c < channels; ++c) {
        const std::string k = std::to_string(c), f = std::to_string(frame), w = std::to_string(wavelet);
        units += R"({"id": "a)" + k + R"(", "unit": "DWT", "inputs": [)" + k + ", \"in:" + k + "\", 0.5, 0, 0, " + f +
                 ", " + w + "]},";
        // No unit takes this DWT's output as its input, so its buffer stays apart from the chain
        // that the thresholds act on. The callback below reads the noise from there; reading the
        // audible chain's buffer would mix the thresholds into their own estimate.
        units += R"({"id": "n)" + k + R"(", "unit": "DWT", "inputs": [)" + std::to_string(channels + c) + ", \"in:" +
                 k + "\", 0.5, 0, 0, " + f + ", " + w + "]},";
        std::string chain = "a" + k;
        // The threshold units are chained from the finest level down, so `chain` has to follow the
        // unit written last. For a frame of 512 the ids run from l8 to l0 and their third inputs
        // from 256 by halves to 1; the unit "s" after the loop ends the chain with 0.
        for (int j = levels; j-- > 0;) {
            const std::string id = "l" + std::to_string(j) + "_" + k;
            units += R"({"id": ")" + id + R"(", "unit": "WT_SoftThreshold", "inputs": [")" + chain + "\", 0, " +
                     std::to_string(1 << j) + "]},";
            chain = id;
        }
        // Like the units before it, this one starts with a threshold of 0. The callback replaces
        // that constant after the first block and after every later one, so the text of the graph
        // holds no real threshold.
        units += R"({"id": "s)" + k + R"(", "unit": "WT_SoftThreshold", "inputs": [")" + chain + "\", 0, 0]},";
        units += R"({"id": "y)" + k + R"(", "unit": "IDWT", "inputs": ["s)" + k + "\", 0, " + f + ", " + w + "]}" +
                 (c + 1 < channels ? "," : "");
        outputs += "\"y" + k + "\"" + (c + 1 < channels ? "," : "");
    }
    // A reference to an undeclared id or a missing comma in the assembled text would show up here,
    // before any sound is rendered. The output list has one IDWT per channel, which makes the
    // result line up with the plug-in's audio outputs.
    const GraphDesign design = parse_graph_json(
        "{\"buffers\": [" + buffers + "], \"units\": [" + units + "], \"outputs\": [" + outputs + "]}", "denoise");
    // The energies live outside the callback because a frame spans several blocks: between frames
    // the last measured values go on being used. They start at zero, which is what the callback
    // passes on until the first frame arrives.
    std::vector<std::vector<double>> energy(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(levels + 1)));
    // One estimate per channel, each with its own history, so that noise in one channel does not
    // move the thresholds of the other. The settings depend on the frame, the wavelet and the
    // sample rate, and so have to match the arguments this render was called with.
    std::vector<CausalLevelNoise> estimates(static_cast<std::size_t>(channels),
                                            CausalLevelNoise(lv2::denoise_noise_settings(module(), frame, wavelet, rate)));
    // The callback runs once a block is done, so the constants it sets act from the following
    // block on. That keeps the estimate causal: a frame is transformed first, and what was learned
    // from it can change later blocks alone.
    return render_design(design, input, rate, [&](BuiltGraph &built, std::uint64_t) {
        for (int c = 0; c < channels; ++c) {
            const std::string k = std::to_string(c);
            CausalLevelNoise &estimate = estimates[static_cast<std::size_t>(c)];
            // A DWT puts out a negative value in blocks where it has no new frame. Without this
            // test the same frame would be pushed several times: with a hop of 0.5 and a frame of
            // 512 a new one comes every 256 samples, which is one 64-sample block in four.
            if (built.graph->output(built.units.at("n" + k))[0] >= 0.0f) {
                const SoundBuffer &b = built.world->buffers().record(static_cast<std::size_t>(channels + c));
                estimate.push(b.sample_data, b.sample_count);
                lv2::frame_energies(b.sample_data, levels, energy[static_cast<std::size_t>(c)].data());
            }
            // The scaling coefficient's noise goes first and the levels follow, levels + 1 values
            // in all. That is the order the energies are paired with in level_totals(), so both
            // arrays must keep it.
            std::vector<double> noise{estimate.scaling_noise()}, totals(static_cast<std::size_t>(levels + 1));
            noise.insert(noise.end(), estimate.noise().begin(), estimate.noise().end());
            std::vector<float> thresholds(totals.size());
            // First strength, noise and frame energy give a total for every level, then
            // unit_thresholds() turns the totals into one share per unit. The split is needed
            // because the units are in series, so a coefficient may pass through more than one of
            // them.
            lv2::level_totals(strength, noise.data(), energy[static_cast<std::size_t>(c)].data(), levels + 1, totals.data());
            lv2::unit_thresholds(totals.data(), levels + 1, thresholds.data());
            // The thresholds come in the order of the chain, not in that of the noise array: with
            // 9 levels, u = 0 is the finest unit l8, u = 8 is l0, and u = 9 is the last unit "s".
            // Turning this order round would give the finest level the coarsest one's threshold.
            for (int u = 0; u <= levels; ++u) {
                const std::string id = u < levels ? "l" + std::to_string(levels - 1 - u) + "_" + k : "s" + k;
                // Input 1 of the unit is its threshold, the 0 written in the graph above. The
                // lookup by at() throws if an id built here differs from the one built there, so
                // the two spellings have to change together.
                built.graph->set_constant(built.units.at(id), 1, thresholds[static_cast<std::size_t>(u)]);
            }
        }
    });
}

std::vector<std::vector<float>> render_chain(const std::string &chain, const std::vector<std::vector<float>> &input,
                                             double rate) {
    // The chain is parsed for as many channels as the input has, so one text serves both mono and
    // stereo references.
    return render_design(parse_chain(chain, static_cast<int>(input.size())), input, rate);
}

// Control 1 sets the threshold from 0 to 0.2, control 2 the wipe.
constexpr const char *controlled_graph = R"({
  "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "hop": 0.5, "window": "sine", "frame": 512, "wavelet": "daub6"}},
    {"id": "t", "unit": "WT_MagAbove", "inputs": {"chain": "a", "threshold": 0.05}},
    {"id": "w", "unit": "WT_TimeWipe", "inputs": {"chain": "t", "fraction": 0}},
    {"id": "y", "unit": "IDWT", "inputs": {"chain": "w", "window": "sine", "frame": 512, "wavelet": "daub6"}}],
  "outputs": ["y"],
  "controls": [
    {"control": 1, "name": "Threshold", "unit": "t", "input": "threshold", "min": 0, "max": 0.2},
    {"control": 2, "unit": "w", "input": 1, "min": 0, "max": 1}]})";

// The same graph with the values controls 1 = 0.25 and 2 = 0.6 give:
// from the middle, where the file's values are, half the way down to the
// threshold's min and a fifth of the way up to the wipe's max.
constexpr const char *controlled_graph_set = R"({
  "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 1]},
    {"id": "t", "unit": "WT_MagAbove", "inputs": ["a", 0.025, 1]},
    {"id": "w", "unit": "WT_TimeWipe", "inputs": ["t", 0.2]},
    {"id": "y", "unit": "IDWT", "inputs": ["w", 0, 512, 1]}],
  "outputs": ["y"]})";

// ---- ports and metadata ----

struct PortExpectation {
    // The symbol is what hosts and the tests address the port by, and it is compared exactly, as
    // is the order of the ports.
    const char *symbol;
    float minimum, maximum, default_value;
};

// What a host should read from one plug-in's description. The slug is appended to the bundle's
// base URI to find the plug-in, and the audio counts are numbers of ports, not of channel groups.
struct MetadataCase {
    const char *slug;
    const char *name;
    int audio_in, audio_out;
    std::vector<PortExpectation> controls; // input control ports, in order
};

// This table also serves as the full list of plug-ins the bundle may hold:
// ListsEveryPluginThroughLv2Path compares its slugs with what the host finds, so a plug-in added
// to the bundle or taken out of it needs its row changed here.
const std::vector<MetadataCase> metadata_cases = {
    {"denoise-mono", "Wavelet Denoise (mono)", 1, 1,
     {{"strength", 0, 6, 2.0f}, {"wavelet", 0, 41, 8}, {"frame", 256, 4096, 1024}, {"learn", 0, 2, 0}}},
    {"denoise-stereo", "Wavelet Denoise (stereo)", 2, 2,
     {{"strength", 0, 6, 2.0f}, {"wavelet", 0, 41, 8}, {"frame", 256, 4096, 1024}, {"learn", 0, 2, 0}}},
    {"band", "Wavelet Band", 1, 1,
     {{"scales", -1, 1, 0}, {"wipe", 0, 1, 0}, {"wavelet", 0, 41, 2}, {"frame", 256, 4096, 1024}}},
    {"freeze", "Wavelet Freeze", 1, 1,
     {{"freeze", 0, 1, 0}, {"levels", 0, 1, 0.5f}, {"wavelet", 0, 41, 2}, {"frame", 256, 4096, 1024}}},
    {"transient", "Transient Extractor", 1, 1,
     {{"path", 0, 40, 18}, {"end", 0, 20, 3}, {"relative", 0, 1, 1}, {"wavelet", 0, 41, 2}, {"frame", 256, 4096, 1024}}},
    {"cross", "Wavelet Cross-Synthesis", 2, 1,
     {{"normalise", 0, 1, 1}, {"gain", -24, 24, 0}, {"mix", 0, 1, 1}, {"wavelet", 0, 41, 2}, {"frame", 256, 4096, 1024}}},
    {"graph", "Wavelet Graph", 2, 2,
     {{"control_1", 0, 1, 0.5f}, {"control_2", 0, 1, 0.5f}, {"control_3", 0, 1, 0.5f}, {"control_4", 0, 1, 0.5f},
      {"control_5", 0, 1, 0.5f}, {"control_6", 0, 1, 0.5f}, {"control_7", 0, 1, 0.5f}, {"control_8", 0, 1, 0.5f}}},
};

// The node is made for the one question and freed before returning, so callers pass a plain URI
// and own nothing afterwards.
bool has_property(const LilvPlugin *plugin, const LilvPort *port, const char *uri) {
    LilvNode *node = lilv_new_uri(host().world(), uri);
    const bool yes = lilv_port_has_property(plugin, port, node);
    lilv_node_free(node);
    return yes;
}

TEST(Lv2Bundle, ListsEveryPluginThroughLv2Path) {
    std::vector<std::string> expected;
    for (const MetadataCase &c : metadata_cases) expected.push_back(base + c.slug);
    // The vectors are compared element by element, so the table's order must not matter: it is
    // sorted here to meet a sorted list from the host.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(host().plugin_uris(), expected);
}

TEST(Lv2Bundle, EveryPluginDescribesItsPorts) {
    LilvWorld *world = host().world();
    LilvNode *input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode *audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode *control = lilv_new_uri(world, LV2_CORE__ControlPort);
    for (const MetadataCase &c : metadata_cases) {
        SCOPED_TRACE(c.slug);
        const LilvPlugin *plugin = host().plugin(base + c.slug);
        ASSERT_NE(plugin, nullptr);
        LilvNode *name = lilv_plugin_get_name(plugin);
        EXPECT_STREQ(lilv_node_as_string(name), c.name);
        lilv_node_free(name);
        EXPECT_TRUE(lilv_plugin_verify(plugin));
        // A port is counted if it belongs to all the classes given, and the null pointer ends the
        // argument list. Outputs are therefore found as the rest: the cross-synthesis has three
        // audio ports, two of them inputs, which leaves one output.
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio, input, nullptr), static_cast<uint32_t>(c.audio_in));
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio, nullptr) - static_cast<uint32_t>(c.audio_in),
                  static_cast<uint32_t>(c.audio_out));
        // Every plug-in reports its latency on the standard port.
        EXPECT_TRUE(lilv_plugin_has_latency(plugin));
        const uint32_t latency = lilv_plugin_get_latency_port_index(plugin);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, latency))),
                     "latency");

        std::vector<const LilvPort *> controls;
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports(plugin); ++p) {
            const LilvPort *port = lilv_plugin_get_port_by_index(plugin, p);
            // Both classes are needed: the latency port is a control too, but an output, and must
            // not shift the comparison with the table. Walking by index keeps the order in which
            // the ports are described.
            if (lilv_port_is_a(plugin, port, control) && lilv_port_is_a(plugin, port, input)) controls.push_back(port);
        }
        // This stops the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(controls.size(), c.controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const PortExpectation &e = c.controls[i];
            SCOPED_TRACE(e.symbol);
            EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, controls[i])), e.symbol);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            // The three nodes belong to the caller and are freed below. A node stays null where
            // the description gives no such value, hence the check before they are read as
            // numbers.
            lilv_port_get_range(plugin, controls[i], &def, &min, &max);
            ASSERT_TRUE(def && min && max);
            EXPECT_FLOAT_EQ(lilv_node_as_float(min), e.minimum);
            EXPECT_FLOAT_EQ(lilv_node_as_float(max), e.maximum);
            EXPECT_FLOAT_EQ(lilv_node_as_float(def), e.default_value);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            const std::string symbol = e.symbol;
            if (symbol == "frame" || symbol == "wavelet" || symbol == "learn") {
                EXPECT_TRUE(has_property(plugin, controls[i], LV2_CORE__enumeration));
                LilvScalePoints *points = lilv_port_get_scale_points(plugin, controls[i]);
                // The scale points must cover every choice: the five powers of two from 256 to
                // 4096 for the frame, the indices 0 to 41 for the wavelet, and 0, 1 and 2 for
                // learning.
                EXPECT_EQ(lilv_scale_points_size(points), symbol == "frame" ? 5u : symbol == "wavelet" ? 42u : 3u);
                lilv_scale_points_free(points);
            }
            if (symbol == "freeze") {
                EXPECT_TRUE(has_property(plugin, controls[i], LV2_CORE__toggled));
            }
        }
    }
    // The cross-synthesis's second input is its side-chain.
    const LilvPlugin *cross = host().plugin(base + "cross");
    LilvNode *sidechain = lilv_new_string(world, "sidechain");
    EXPECT_TRUE(has_property(cross, lilv_plugin_get_port_by_symbol(cross, sidechain), LV2_CORE_PREFIX "isSideChain"));
    lilv_node_free(sidechain);
    lilv_node_free(input);
    lilv_node_free(audio);
    lilv_node_free(control);
}

TEST(Lv2Bundle, EveryPluginNamesItsLicenceAndAuthorAndGroupsAndUnitsItsPorts) {
    LilvWorld *world = host().world();
    LilvNode *license = lilv_new_uri(world, "http://usefulinc.com/ns/doap#license");
    LilvNode *group = lilv_new_uri(world, "http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode *unit = lilv_new_uri(world, "http://lv2plug.in/ns/extensions/units#unit");
    struct Expected {
        const char *symbol, *value; // a port's group or unit
    };
    // Looks the port up by symbol and expects exactly one value for the predicate. An ASSERT in
    // here leaves the lambda alone, so the caller goes on with its next port after a failure.
    auto check_port = [&](const LilvPlugin *plugin, LilvNode *predicate, const Expected &e) {
        SCOPED_TRACE(e.symbol);
        LilvNode *symbol = lilv_new_string(world, e.symbol);
        const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr);
        LilvNodes *values = lilv_port_get_value(plugin, port, predicate);
        ASSERT_EQ(lilv_nodes_size(values), 1u);
        // The first node still belongs to the collection, so its text is compared before the
        // collection is freed.
        EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(values))), e.value);
        lilv_nodes_free(values);
    };
    for (const MetadataCase &c : metadata_cases) {
        SCOPED_TRACE(c.slug);
        const LilvPlugin *plugin = host().plugin(base + c.slug);
        LilvNode *author = lilv_plugin_get_author_name(plugin);
        ASSERT_NE(author, nullptr) << "hosts show \"Creator: Unknown\"";
        EXPECT_STREQ(lilv_node_as_string(author), "The norvane-wavelets developers");
        lilv_node_free(author);
        LilvNodes *licenses = lilv_plugin_get_value(plugin, license);
        EXPECT_EQ(lilv_nodes_size(licenses), 1u);
        lilv_nodes_free(licenses);
        check_port(plugin, unit, {"latency", "http://lv2plug.in/ns/extensions/units#frame"});
        // The check covers the plug-ins with two outputs, denoise-stereo and graph; the
        // cross-synthesis has two inputs as well, but they are no stereo pair. The temporary
        // string behind c_str() lives until the call has returned, which is long enough for the
        // lambda to use the pointer.
        if (c.audio_out == 2)
            for (const char *symbol : {"in_l", "in_r"}) check_port(plugin, group, {symbol, (base + c.slug + "#in").c_str()});
    }
    check_port(host().plugin(base + "cross"), unit, {"gain", "http://lv2plug.in/ns/extensions/units#db"});
    check_port(host().plugin(base + "band"), unit, {"frame", "http://lv2plug.in/ns/extensions/units#frame"});
    lilv_node_free(license);
    lilv_node_free(group);
    lilv_node_free(unit);
}

// ---- the output against the render ----

struct RenderCase {
    // A slug may appear in several cases with different settings. Controls that a case leaves out
    // keep their defaults, and the reference then has to spell those defaults out.
    const char *slug;
    std::vector<std::pair<const char *, float>> settings;
    // The frame size in force with these settings, from which the expected latency follows: frame
    // - 1, so 511 for 512.
    int frame;
    // The reference render of channels `in` at `rate`.
    std::function<std::vector<std::vector<float>>(const std::vector<std::vector<float>> &, double)> reference;
};

const std::vector<RenderCase> &render_cases() {
    static const std::vector<RenderCase> cases = {
        {"band", {{"scales", 0.3f}, {"wipe", 0.25f}, {"wavelet", 3}, {"frame", 512}}, 512,
         [](const auto &in, double rate) {
             // The control picks the wavelet by index and the chain text by name, so the two must
             // be kept in step: 3 stands for daub10 here, 18 for haar in the transient case, and
             // the default 2 for daub8 in the next one.
             return render_chain("DWT hop=0.5 window=sine frame=512 wavelet=daub10 | WT_FilterScale fraction=0.3 | "
                                 "WT_TimeWipe fraction=0.25 | IDWT",
                                 in, rate);
         }},
        {"band", {{"scales", -0.5f}}, 1024,
         [](const auto &in, double rate) {
             // Only "scales" is set in this case, so the frame of 1024, the wavelet daub8 and the
             // wipe of 0 written here check the plug-in's own defaults.
             return render_chain("DWT hop=0.5 window=sine frame=1024 wavelet=daub8 | WT_FilterScale fraction=-0.5 | "
                                 "WT_TimeWipe fraction=0 | IDWT",
                                 in, rate);
         }},
        // Absolute thresholds, as the unit takes them.
        {"transient", {{"path", 0.5f}, {"end", 0.1f}, {"relative", 0}, {"wavelet", 18}, {"frame", 256}}, 256,
         [](const auto &in, double rate) {
             return render_chain("DWT hop=0.5 window=sine frame=256 wavelet=haar | WT_Transient path_threshold=0.5 "
                                 "end_threshold=0.1 | IDWT",
                                 in, rate);
         }},
        // The raw product: normalising off.
        {"cross", {{"wavelet", 20}, {"normalise", 0}}, 1024,
         [](const auto &in, double rate) {
             // The reference is the bare product of two transforms, which relies on the defaults
             // of the controls not set: a gain of 0 dB and a mix of 1. Each DWT needs a buffer of
             // its own, or the second input's frame would overwrite the first's.
             return render_design(parse_graph_json(R"({"buffers": [{"frames": 1024}, {"frames": 1024}], "units": [
                 {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 20]},
                 {"id": "b", "unit": "DWT", "inputs": [1, "in:1", 0.5, 0, 0, 1024, 20]},
                 {"id": "m", "unit": "WT_Mul", "inputs": ["a", "b"]},
                 {"id": "y", "unit": "IDWT", "inputs": ["m", 0, 1024, 20]}], "outputs": ["y"]})",
                                                   "cross"),
                                  in, rate);
         }},
        {"denoise-mono", {{"strength", 2.5f}, {"frame", 512}}, 512,
         [](const auto &in, double rate) { return render_denoise(in, rate, 512, 8, 2.5f); }},
        {"denoise-stereo", {{"strength", 1}, {"wavelet", 0}}, 1024,
         [](const auto &in, double rate) { return render_denoise(in, rate, 1024, 0, 1.0f); }},
    };
    return cases;
}

TEST(Lv2Plugins, MatchTheRenderShiftedByTheLatencyAtAnyRunLengthAndRate) {
    std::uint32_t seed = 1;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const RenderCase &c : render_cases()) {
            SCOPED_TRACE(std::string(c.slug) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
            Lv2Plugin plugin(host(), base + c.slug, rate);
            // Settings go in before activate(), so the first engine is already built with them.
            // Setting them later would need a rebuild on the worker, and the output would no
            // longer line up with a render from the start; the check for 0 worker jobs below
            // guards this.
            for (const auto &[symbol, value] : c.settings) plugin.set(symbol, value);
            plugin.activate();
            const auto input = inputs_for(plugin.audio_inputs(), rate, static_cast<std::size_t>(rate * 0.6));
            // The seed moves on with every case and rate, so the run() lengths are cut differently
            // each time, while a failing case can still be repeated.
            const auto output = run_in_pieces(plugin, input, seed++);
            EXPECT_EQ(plugin.get("latency"), static_cast<float>(c.frame - 1));
            EXPECT_EQ(plugin.worker_jobs(), 0u) << "the settings were in place at activate()";
            const auto expected = c.reference(input, rate);
            ASSERT_EQ(output.size(), expected.size());
            for (std::size_t o = 0; o < output.size(); ++o)
                expect_aligned_equal(output[o], expected[o], static_cast<std::size_t>(plugin.get("latency")),
                                     static_cast<std::size_t>(c.frame - 64));
            EXPECT_EQ(plugin.realtime_allocations(), 0u);
        }
    }
}

TEST(Lv2Plugins, AControlChangedWhilePlayingReachesTheUnitsAtTheNextBlock) {
    // A control set before a run() takes effect in the first engine block
    // that run() completes: after F frames have gone in, block F / 64
    // (rounded down). The units act on a frame every 8 blocks, so changes
    // every 1000-odd frames, at every position within a block, land on
    // frame blocks and next to them; the render changes the unit's constant
    // at the same blocks.
    const double rate = 48000;
    // The input is 40000 frames long and the last change comes at 37025, so each change still has
    // sound after it to act on.
    const auto input = inputs_for(1, rate, 40000);
    struct Change {
        std::size_t at; // frames given to the plug-in before the change
        float scales, wipe;
    };
    std::vector<Change> changes;
    // The added term moves the changes about within a block: the first comes at 1037, which is 13
    // frames into block 16. Scales and wipe repeat with periods of 3 and 2, so each change alters
    // both controls and all six pairs occur.
    for (std::size_t i = 1; i < 38; ++i)
        changes.push_back({1000 * i + (i * 37) % 64, i % 3 == 0 ? 0.5f : i % 3 == 1 ? -0.4f : 0.1f,
                           i % 2 == 0 ? 0.3f : 0.0f});
    Lv2Plugin plugin(host(), base + "band", rate);
    plugin.activate();
    std::vector<float> out(input[0].size());
    std::mt19937 random(21);
    std::uniform_int_distribution<std::uint32_t> length(1, 700);
    std::size_t next = 0;
    for (std::size_t done = 0; done < out.size();) {
        // The equality is enough because the length below is cut so that a run ends exactly on the
        // next change. Without that cut a run could step over it, and neither this change nor the
        // later ones would be applied.
        if (next < changes.size() && done == changes[next].at) {
            plugin.set("scales", changes[next].scales);
            plugin.set("wipe", changes[next].wipe);
            ++next;
        }
        std::size_t n = std::min<std::size_t>(length(random), out.size() - done);
        // This comes after the change has been applied and `next` moved on, so the distance is
        // above zero and the run is not empty.
        if (next < changes.size()) n = std::min(n, changes[next].at - done);
        plugin.run({input[0].data() + done}, {out.data() + done}, static_cast<std::uint32_t>(n));
        done += n;
    }
    const GraphDesign design = parse_chain(
        "DWT hop=0.5 window=sine frame=1024 wavelet=daub8 | WT_FilterScale fraction=0 | WT_TimeWipe fraction=0 | IDWT", 1);
    // The callback after block b sets constants for block b + 1, hence the comparison with block +
    // 1. The change at 1037 belongs to block 1037 / 64 = 16, so it is made in the call for block
    // 15.
    const auto expected = render_design(design, input, rate, [&](BuiltGraph &built, std::uint64_t block) {
        for (const Change &c : changes)
            if (block + 1 == c.at / 64) {
                built.graph->set_constant(built.units.at("WT_FilterScale"), 1, c.scales);
                built.graph->set_constant(built.units.at("WT_TimeWipe"), 1, c.wipe);
            }
    });
    expect_aligned_equal(out, expected[0], 1023, 1024 - 64);
    EXPECT_EQ(plugin.realtime_allocations(), 0u);
}

TEST(Lv2Plugins, GraphPluginRunsTheFileWithItsControlsMapped) {
    // The file object is declared outside the loop over the rates, so the path stays valid for all
    // three plug-ins that load it.
    const GraphFile file("controlled.json", controlled_graph);
    std::uint32_t seed = 3;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Lv2Plugin plugin(host(), base + "graph", rate);
        plugin.activate();
        const auto input = inputs_for(2, rate, static_cast<std::size_t>(rate * 0.5));
        // Before a file is chosen the sound passes through, unchanged.
        const std::vector<std::vector<float>> start{{input[0].begin(), input[0].begin() + 2000},
                                                    {input[1].begin(), input[1].begin() + 2000}};
        // This comparison is exact and without an offset: passing the sound through may neither
        // round nor delay it, which agrees with the latency of 0 checked next.
        EXPECT_EQ(run_in_pieces(plugin, start, seed++), start);
        EXPECT_EQ(plugin.get("latency"), 0.0f);

        plugin.set("control_1", 0.25f);
        plugin.set("control_2", 0.6f);
        plugin.send_graph_file(file.path());
        // Loading happens on the worker, so the plug-in needs run() calls to hand the request over
        // and take the new graph in. The silence provides them; the path, the rebuild count and
        // the latency below are meaningful only after it.
        run_in_pieces(plugin, {std::vector<float>(20000, 0.0f), std::vector<float>(20000, 0.0f)}, seed++);
        EXPECT_EQ(plugin.notified_path(), file.path());
        EXPECT_EQ(plugin.diagnostics()->rebuilds(lilv_instance_get_handle(plugin.instance())), 1u);
        EXPECT_EQ(plugin.get("latency"), 511.0f);
        // deactivate() and activate() start the same graph afresh, so the
        // output lines up with a render from the start.
        plugin.deactivate();
        plugin.activate();
        const auto output = run_in_pieces(plugin, input, seed++);
        const auto expected = render_design(parse_graph_json(controlled_graph_set, "set"), input, rate);
        // One output: both of the plug-in's outputs carry it.
        expect_aligned_equal(output[0], expected[0], 511, 512 - 64);
        expect_aligned_equal(output[1], expected[0], 511, 512 - 64);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
    }
}

TEST(Lv2Plugins, GraphPluginKeepsItsGraphWhenAFileCannotBeUsed) {
    const GraphFile good("good.json", controlled_graph);
    // The text is valid JSON but describes a graph without units or outputs, so it is refused at a
    // later stage than the second path, which cannot even be opened.
    const GraphFile bad("bad.json", R"({"buffers": [{"frames": 512}], "units": [], "outputs": []})");
    Lv2Plugin plugin(host(), base + "graph", 48000);
    plugin.activate();
    std::vector<std::vector<float>> silence(2, std::vector<float>(20000, 0.0f));
    plugin.send_graph_file(good.path());
    run_in_pieces(plugin, silence, 6);
    for (const std::string &path : {bad.path(), std::string("/nonexistent/graph.json")}) {
        plugin.send_graph_file(path);
        run_in_pieces(plugin, silence, 7);
    }
    // The count stays at 1, for the good file: a refused file must not count as a rebuild, and the
    // path and latency reported must still be those of the graph that plays.
    EXPECT_EQ(plugin.diagnostics()->rebuilds(lilv_instance_get_handle(plugin.instance())), 1u);
    EXPECT_EQ(plugin.notified_path(), good.path());
    EXPECT_EQ(plugin.get("latency"), 511.0f);
}

// A host may send a control any value, whatever the port's range; one that
// would set a unit's input outside its range is not applied, so a soft
// threshold of -3.4e38 never reaches the unit: the plug-in plays on as if
// the control had kept its last value. (The file writes 0.5, half way from
// min to max, so the control maps as written.)
TEST(Lv2Plugins, AControlValueOutsideTheInputsRangeLeavesTheInputAsItWas) {
    const GraphFile file("soft.json", R"({
  "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "hop": 0.5, "window": "sine", "frame": 512}},
    {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.5}},
    {"id": "y", "unit": "IDWT", "inputs": {"chain": "t", "window": "sine", "frame": 512}}],
  "outputs": ["y"],
  "controls": [{"control": 1, "unit": "t", "input": "threshold", "min": 0, "max": 1}]})");
    const auto input = inputs_for(2, 48000, 20000);
    // The second half of a run in which control 1 is 0.01, then `later`.
    const auto second_half = [&](float later) {
        Lv2Plugin plugin(host(), base + "graph", 48000);
        plugin.activate();
        plugin.send_graph_file(file.path());
        run_in_pieces(plugin, {std::vector<float>(20000, 0.0f), std::vector<float>(20000, 0.0f)}, 8);
        EXPECT_EQ(plugin.notified_path(), file.path());
        plugin.set("control_1", 0.01f);
        run_in_pieces(plugin, input, 9);
        plugin.set("control_1", later);
        const auto output = run_in_pieces(plugin, input, 10);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
        return output;
    };
    // The outputs are compared exactly. Even a value clamped to the range's lower end would fail:
    // a threshold of 0 sounds different from one of 0.01.
    EXPECT_EQ(second_half(-3.4e38f), second_half(0.01f));
}

// ---- allocation, rebuilds and pools ----

TEST(Lv2Plugins, RunAllocatesNothingAcrossAFrameSizeRebuildAndCleanupEmptiesThePools) {
    // The pointer is declared outside the inner block because it is read again once the plug-in is
    // gone, so what it points to has to outlive the instance.
    const NorvaneLv2Diagnostics *diagnostics = nullptr;
    std::size_t torn_down_before = 0, left_before = 0;
    {
        Lv2Plugin plugin(host(), base + "denoise-stereo", 48000);
        diagnostics = plugin.diagnostics();
        ASSERT_NE(diagnostics, nullptr);
        // These counters are not tied to a handle and may already hold counts from earlier tests
        // in the same process, so the checks below use differences.
        torn_down_before = diagnostics->engines_torn_down();
        left_before = diagnostics->pool_blocks_left();
        plugin.activate();
        const LV2_Handle handle = lilv_instance_get_handle(plugin.instance());
        EXPECT_GT(diagnostics->pool_blocks_in_use(handle), 0u);

        const auto input = inputs_for(2, 48000, 48000);
        std::uint32_t seed = 11;
        for (int round = 0; round < 6; ++round) {
            // Thousands of calls, the frame size changed between two of them.
            if (round == 2) plugin.set("frame", 512);
            if (round == 4) plugin.set("wavelet", 3);
            run_in_pieces(plugin, input, seed++, 64);
        }
        // Six rounds of 48000 frames make 288000, so more than 5000 calls means fewer than 58
        // frames a call on average. This makes sure that the allocation check has covered many
        // short runs.
        EXPECT_GT(plugin.runs(), 5000u);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
        EXPECT_EQ(diagnostics->rebuilds(handle), 2u);
        EXPECT_EQ(plugin.get("latency"), 511.0f);
        // The replaced engines went back to the worker and were freed there.
        EXPECT_EQ(diagnostics->engines_torn_down() - torn_down_before, 3u); // activate()'s and two rebuilds'
    }
    // Destroying the plug-in at the end of the block tears down the engine that was still playing,
    // so the count must now pass the 3 seen before.
    EXPECT_GT(diagnostics->engines_torn_down() - torn_down_before, 3u);
    EXPECT_EQ(diagnostics->pool_blocks_left() - left_before, 0u);
}

TEST(Lv2Plugins, AFullWorkerQueueOnlyDelaysARebuild) {
    const GraphFile file("queued.json", controlled_graph);
    struct Case {
        const char *slug;
        std::function<void(Lv2Plugin &)> change;
        float latency_after;
    };
    const std::vector<Case> cases = {
        {"graph", [&](Lv2Plugin &p) { p.send_graph_file(file.path()); }, 511.0f},
        {"freeze", [](Lv2Plugin &p) { p.set("frame", 2048); }, 2047.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slug);
        Lv2Plugin plugin(host(), base + c.slug, 48000);
        plugin.activate();
        // The host turns down the next three requests for work. The change is made once, after
        // this, so the rebuild can only come about if the plug-in asks again from later run()
        // calls.
        plugin.refuse_work(3);
        c.change(plugin);
        const std::size_t inputs = plugin.audio_inputs();
        run_in_pieces(plugin, std::vector<std::vector<float>>(inputs, std::vector<float>(30000, 0.0f)), 13, 256);
        // Exactly one rebuild: the refused requests must neither be lost nor pile up and run one
        // after the other once the queue takes work again.
        EXPECT_EQ(plugin.diagnostics()->rebuilds(lilv_instance_get_handle(plugin.instance())), 1u);
        EXPECT_EQ(plugin.get("latency"), c.latency_after);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
    }
}

TEST(Lv2Plugins, RebuildSwapsInTheNewChainWithoutADropOrAClick) {
    // Band with nothing removed gives back its input, delayed by the
    // latency, whatever the wavelet: across a wavelet change the output
    // must stay the delayed tone throughout, with no dip while the new
    // chain fills and no step where it takes over.
    Lv2Plugin plugin(host(), base + "band", 48000);
    plugin.activate();
    std::vector<float> tone(96000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000.0));
    std::vector<float> out(tone.size());
    // The runs are 100 frames long, and 24000 and 96000 are both multiples of that, so the change
    // below is met exactly and the last run ends at the end of the tone.
    for (std::size_t done = 0; done < tone.size(); done += 100) {
        if (done == 24000) plugin.set("wavelet", 8);
        plugin.run({tone.data() + done}, {out.data() + done}, 100);
    }
    EXPECT_EQ(plugin.diagnostics()->rebuilds(lilv_instance_get_handle(plugin.instance())), 1u);
    EXPECT_EQ(plugin.get("latency"), 1023.0f);
    float worst = 0.0f;
    // The first 4096 frames are left out, as the chain is still filling there; that also keeps i -
    // 1023 from going below zero. The change at 24000 lies well inside the range compared.
    for (std::size_t i = 4096; i < out.size(); ++i)
        worst = std::max(worst, std::fabs(out[i] - tone[i - 1023]));
    // The bound is tight enough to catch a shift of a single sample: the tone moves by up to 0.5 *
    // 2 pi * 440 / 48000, about 0.029, from one sample to the next.
    EXPECT_LT(worst, 1e-3f);
}

// ---- state ----

TEST(Lv2Plugins, SavedStatePlaysTheSameAfterRestore) {
    const GraphFile file("stateful.json", controlled_graph);
    struct Case {
        const char *slug;
        std::function<void(Lv2Plugin &)> prepare;
    };
    const std::vector<Case> cases = {
        {"graph",
         [&](Lv2Plugin &p) {
             p.set("control_1", 0.4f);
             p.send_graph_file(file.path());
         }},
        // A learned noise level, held: the restored plug-in must not go back
        // to following the input.
        {"denoise-mono",
         [](Lv2Plugin &p) {
             // Learning has to be switched on before the noise is run and held after it. The
             // generator's upper 24 bits give values from -0.2 to 0.2, and the fixed starting
             // state makes the learned profile the same every time.
             p.set("learn", 1);
             std::vector<float> noise(24000);
             std::uint32_t state = 5;
             for (float &s : noise) {
                 state = state * 1664525u + 1013904223u;
                 s = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.4f;
             }
             run_in_pieces(p, {noise}, 8);
             p.set("learn", 2);
         }},
    };
    LV2_URID_Map *map = host().urid_map();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slug);
        Lv2Plugin first(host(), base + c.slug, 48000);
        first.activate();
        c.prepare(first);
        const std::size_t inputs = first.audio_inputs();
        // The last change in prepare() is a control or a file request that still needs run() calls
        // to take effect. These 4000 silent frames let it settle before the state is saved.
        run_in_pieces(first, std::vector<std::vector<float>>(inputs, std::vector<float>(4000, 0.0f)), 9);

        // What the two callbacks below share. They go to a C interface as plain function pointers
        // and so cannot capture; everything reaches them through the user pointer. `value` holds
        // the number that get_value() hands out by address, since a local variable would be gone
        // on return.
        struct Ports {
            Lv2Plugin *plugin;
            float value;
            LV2_URID float_type;
        } ports{&first, 0.0f, map->map(map->handle, LV2_ATOM__Float)};
        auto get_value = [](const char *symbol, void *user, uint32_t *size, uint32_t *type) -> const void * {
            auto &p = *static_cast<Ports *>(user);
            // The caller is C code, which an exception must not pass through. A null result tells
            // it that the port has no value to save.
            try {
                p.value = p.plugin->get(symbol);
            } catch (const std::exception &) {
                return nullptr;
            }
            *size = sizeof(float);
            *type = p.float_type;
            return &p.value;
        };
        LilvState *state = lilv_state_new_from_instance(first.plugin(), first.instance(), map, nullptr, nullptr,
                                                        nullptr, nullptr, get_value, &ports, 0, nullptr);
        ASSERT_NE(state, nullptr);

        Lv2Plugin second(host(), base + c.slug, 48000);
        // The saved values are already in the state, so the same struct can now point at the
        // second plug-in, and set_value() writes there instead of to the first.
        ports.plugin = &second;
        auto set_value = [](const char *symbol, void *user, const void *value, uint32_t size, uint32_t) {
            if (size == sizeof(float)) static_cast<Ports *>(user)->plugin->set(symbol, *static_cast<const float *>(value));
        };
        // Restoring comes before activate(), so the second plug-in starts with the controls and
        // the saved data in place.
        lilv_state_restore(state, second.instance(), set_value, &ports, 0, nullptr);
        lilv_state_free(state);
        second.activate();
        // The first plug-in has already run, so it is restarted to clear its buffers. Both then
        // begin from silence and can be compared from the first sample.
        first.deactivate();
        first.activate();
        const auto input = inputs_for(inputs, 48000, 20000);
        const auto a = run_in_pieces(first, input, 10);
        // The seeds differ on purpose of the comparison: the outputs must be equal although the
        // two runs are cut into different lengths.
        const auto b = run_in_pieces(second, input, 11);
        EXPECT_EQ(a, b);
        // And the state did carry something: a fresh instance plays otherwise.
        Lv2Plugin fresh(host(), base + c.slug, 48000);
        fresh.activate();
        // Without this the test would pass even if nothing were saved and both plug-ins fell back
        // to their defaults. A fresh graph plug-in passes the sound through, and a fresh denoiser
        // follows the input instead of holding a learned level.
        EXPECT_NE(run_in_pieces(fresh, input, 12), a);
    }
}

} // namespace
