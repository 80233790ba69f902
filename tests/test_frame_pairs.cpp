// Each IDWT with the DWT whose frames reach it: the overlap-add gain the
// two give a sound that passes unchanged, against what a render of a
// constant actually gives, and the disagreements between them that change
// a sound no unit touches.
#include "support/harness.h"

#include "tools/graph/built_graph.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/frame_pairs.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace norvane {
namespace {

constexpr double rate = 48000.0;

FramePair only_pair(const GraphDesign &graph) {
    const std::vector<FramePair> pairs = frame_pairs(graph);
    EXPECT_EQ(pairs.size(), 1u);
    return pairs.empty() ? FramePair{} : pairs[0];
}

// The least and largest output over one hop of a long constant input of 1,
// well after the first frames have filled the overlap.
OverlapGain rendered_gain(const GraphDesign &graph, int hop) {
    check_graph(graph, test::module(), 1);
    BuiltGraph built = build_graph(graph, test::module(), rate, GraphUse::offline);
    Audio input = silent_audio(rate, 1, 16384);
    std::fill(input.channels[0].begin(), input.channels[0].end(), 1.0f);
    const Audio output = render(built, input, {});
    const std::vector<float> &y = output.channels[0];
    const auto end = y.size() - 2048, start = end - static_cast<std::size_t>(hop);
    const auto [least, largest] = std::minmax_element(y.begin() + static_cast<std::ptrdiff_t>(start),
                                                      y.begin() + static_cast<std::ptrdiff_t>(end));
    return {*least, *largest};
}

TEST(FramePairs, TheOverlapAddGainIsWhatARenderOfAConstantGives) {
    const struct {
        const char *chain;
        int hop;
        double least, largest;
    } cases[] = {
        {"DWT hop=1 window=none | IDWT", 1024, 1.0, 1.0},
        {"DWT hop=0.5 window=sine | IDWT", 512, 1.0, 1.0},
        {"DWT hop=0.25 window=hann | IDWT", 256, 1.5, 1.5},
        {"DWT hop=0.5 window=hann | IDWT window=none", 512, 1.0, 1.0},
        {"DWT hop=0.25 window=hann | IDWT window=none", 256, 2.0, 2.0},
        {"DWT hop=0.5 window=hann | IDWT", 512, 0.5, 1.0},
        {"DWT hop=0.25 window=sine | IDWT", 256, 2.0, 2.0},
        // The hop is brought down to whole blocks, as the DWT does.
        {"DWT hop=0.3 window=hann | IDWT", 256, 1.5, 1.5},
        // The IDWT keeps half of each frame: a gap in every hop.
        {"DWT frame=1024 hop=1 window=none | IDWT frame=512", 1024, 0.0, 1.0},
        {"DWT frame=1024 buffer=2048 hop=0.5 window=sine | WT_SoftThreshold threshold=0 | IDWT", 512, 1.0, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chain);
        const GraphDesign graph = parse_chain(c.chain, 1);
        const FramePair pair = only_pair(graph);
        ASSERT_TRUE(pair.gain);
        EXPECT_EQ(pair.hop, c.hop);
        EXPECT_NEAR(pair.gain->least, c.least, 1e-6);
        EXPECT_NEAR(pair.gain->largest, c.largest, 1e-6);
        EXPECT_EQ(pair.gain->is_one(), c.least == 1.0 && c.largest == 1.0);
        const OverlapGain heard = rendered_gain(graph, pair.hop);
        EXPECT_NEAR(heard.least, pair.gain->least, 1e-4);
        EXPECT_NEAR(heard.largest, pair.gain->largest, 1e-4);
    }
}

TEST(FramePairs, APairThatDisagreesIsWarnedOf) {
    const struct {
        const char *chain;
        const char *warning; // empty: none
    } cases[] = {
        {"DWT hop=0.5 window=sine wavelet=daub8 | IDWT", ""},
        {"DWT hop=0.5 window=hann | IDWT window=none", ""},
        {"DWT wavelet=daub8 | IDWT wavelet=haar", "analysed with daub8 but resynthesised with haar"},
        // A kind number is the wavelet of that name.
        {"DWT wavelet=daub8 | IDWT wavelet=2", ""},
        {"DWT frame=1024 | IDWT frame=512", "frames of 1024 samples in but 512 out"},
        {"DWT hop=0.25 window=hann | IDWT window=none", "hann window in but none out"},
        {"DWT hop=0.5 window=sine | WT_MagAbove threshold=0 | IDWT window=hann", "sine window in but hann out"},
        // Window kinds without a shape are none to the units.
        {"DWT hop=1 window=none | IDWT window=5", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chain);
        const std::vector<std::string> lines = frame_pair_warnings(parse_chain(c.chain, 1));
        if (std::string(c.warning).empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("DWT \"DWT\" -> IDWT \"IDWT\""), std::string::npos) << lines[0];
    }
}

TEST(FramePairs, APairWithAnInputThatIsNotAConstantHasNoGain) {
    // The window of the IDWT comes from a channel: nothing is known of it
    // until the graph runs.
    GraphDesign graph = parse_chain("DWT hop=0.5 window=sine | IDWT", 1);
    graph.units.back().inputs[1] = InputSource::channel_of(0, Rate::control);
    const FramePair pair = only_pair(graph);
    EXPECT_FALSE(pair.gain);
    EXPECT_TRUE(frame_pair_warnings(graph).empty());
    EXPECT_NE(describe_pair(pair).find("gain unknown"), std::string::npos);
}

TEST(FramePairs, EveryExampleGraphKeepsTheInputsLevel) {
    for (const auto &entry : std::filesystem::directory_iterator(NORVANE_SOURCE_DIR "/examples")) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const GraphDesign graph = load_graph_file(entry.path().string());
        EXPECT_TRUE(frame_pair_warnings(graph).empty());
        for (const FramePair &pair : frame_pairs(graph)) {
            ASSERT_TRUE(pair.gain) << describe_pair(pair);
            EXPECT_TRUE(pair.gain->is_one()) << describe_pair(pair);
        }
    }
}

} // namespace
} // namespace norvane
