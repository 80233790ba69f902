// Processors between the real analysis and resynthesis units: DWT ->
// processor -> IDWT, and DWT -> WT_Onset on clicks.
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Frame counts below are blocks / 4 and blocks / 2, so keep this a multiple of 4. The onset test
// also writes expected[4 * 8 + 3], which needs at least 36 blocks.
constexpr std::size_t blocks = 48; // 3072 samples: a dozen frames of 256

// A processor placed after the DWT on buffer 0: kind and inputs 1 ..
struct Processor {
    const char *kind;
    std::vector<float> settings;
};

// Tests must call destroy_graphs() before building a second graph, as each build starts over on
// buffers 0 and 1.
class ProcessorChain : public EngineTest {
protected:
    // The graph DWT(buffer 0) -> [twin DWT(buffer 1)] -> processor -> IDWT.
    // The twin analyses the same input into buffer 1, so each frame block
    // leaves the untouched coefficients there for comparison.
    struct Built {
        Graph *graph;
        SignalId audio;
        UnitId dwt, processor, idwt;
    };
    // A null `p` leaves `processor` equal to `dwt`, so the IDWT and each_frame read the DWT's
    // chain directly. The caller's `s` serves analysis and resynthesis alike, which keeps hop,
    // window and wavelet matched.
    Built build(const DwtSettings &s, const Processor *p, bool twin = false) {
        world().buffers().allocate(0, 256);
        world().buffers().allocate(1, 256);
        Graph &g = make_graph();
        Built b{&g, g.add_signal(Rate::audio), {}, {}, {}};
        b.dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(b.audio)), Rate::audio);
        if (twin) {
            // Only the buffer differs from `s`, so both analyses give the same coefficients and
            // the tests can compare with exact equality.
            DwtSettings t = s;
            t.buffer = 1;
            g.add_unit("DWT", dwt_inputs(t, Wire::signal(b.audio)), Rate::audio);
        }
        b.processor = b.dwt;
        if (p) {
            std::vector<Wire> inputs = {Wire::unit(b.dwt)};
            // Both chain inputs come from the same DWT, so both operands are the frame in buffer
            // 0.
            if (std::string(p->kind) == "WT_Mul") inputs.push_back(Wire::unit(b.dwt));
            for (float v : p->settings) inputs.push_back(Wire::constant(v));
            b.processor = g.add_unit(p->kind, inputs, Rate::control);
        }
        b.idwt = g.add_unit("IDWT", idwt_inputs(Wire::unit(b.processor), s), Rate::audio);
        return b;
    }
    std::vector<float> resynthesis(const DwtSettings &s, const Processor *p) {
        Built b = build(s, p);
        return run_blocks(*b.graph, b.audio, b.idwt, test_signal(blocks * 64), blocks);
    }

    // Runs the built graph block by block; after each block in which the
    // processor passed a frame on, calls check(processed, twin).
    template <typename Check>
    int each_frame(Built &b, Check check) {
        const std::vector<float> input = test_signal(blocks * 64);
        int frames = 0;
        for (std::size_t block = 0; block < blocks; ++block) {
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(block * 64), 64, b.graph->signal_data(b.audio));
            b.graph->step();
            // A negative output means no frame in this block. The buffers then still hold an older
            // frame, which must be neither checked nor counted.
            if (b.graph->output(b.processor)[0] < 0) continue;
            ++frames;
            check(world().buffers().record(0).sample_data, world().buffers().record(1).sample_data);
        }
        return frames;
    }
};

// A hop of 0.5 * 256 = 128 samples gives a frame every 2 blocks, 24 in a run.
const DwtSettings sine_half_hop{.buffer = 0, .hop = 0.5f, .window = 0, .frame = 256, .wavelet = 18};
// A hop of 256 samples gives a frame every 4 blocks, 12 in a run, and no input sample is shared
// between frames.
const DwtSettings haar_full_hop{.buffer = 0, .hop = 1, .window = -1, .frame = 256, .wavelet = 18};

} // namespace

TEST_F(ProcessorChain, NeutralSettingsGiveThePlainPairsOutputExactly) {
    const std::vector<float> plain = resynthesis(sine_half_hop, nullptr);
    destroy_graphs();
    const Processor neutral[] = {
        {"WT_MagAbove", {0, 0}},      {"WT_MagAbove", {10, 256}}, // first index past the end
        {"WT_MagBelow", {inf, 0}},    {"WT_MagClip", {inf, 0}},
        {"WT_SoftThreshold", {0, 0}}, {"WT_FilterScale", {0}},
        {"WT_TimeWipe", {0}},         {"WT_Freeze", {0, 1}}, // recording
    };
    for (const Processor &p : neutral) {
        SCOPED_TRACE(p.kind);
        // Exact equality is meant: a neutral setting must leave each coefficient as it was, not
        // merely close.
        EXPECT_EQ(resynthesis(sine_half_hop, &p), plain);
        destroy_graphs();
    }
    // The energy check keeps the comparisons above from passing on two all-zero outputs.
    EXPECT_GT(std::inner_product(plain.begin(), plain.end(), plain.begin(), 0.0), 1.0) << "not silence";
}

TEST_F(ProcessorChain, SilencingEveryDetailLevelKeepsOnlyTheFrameMean) {
    // Haar, no window, no overlap: the scaling coefficient alone resynthesises
    // to the mean of the frame, played 192 samples (frame - block) late.
    const Processor all_detail[] = {{"WT_FilterScale", {1}}, {"WT_FilterScale", {-1}}, {"WT_TimeWipe", {1}}};
    const std::vector<float> input = test_signal(blocks * 64);
    for (const Processor &p : all_detail) {
        SCOPED_TRACE(std::string(p.kind) + " " + std::to_string(p.settings[0]));
        Built b = build(haar_full_hop, &p, true);
        const int frames = each_frame(b, [](const float *processed, const float *twin) {
            EXPECT_EQ(processed[0], twin[0]);
            // Comparing with 0.0f also counts -0.0f, which scaling a negative coefficient by zero
            // can produce.
            EXPECT_EQ(std::count(processed + 1, processed + 256, 0.0f), 255);
        });
        // The checks sit in a callback, so without this count a run that delivered no frame would
        // pass.
        EXPECT_EQ(frames, static_cast<int>(blocks / 4));
        destroy_graphs();

        // A fresh graph is needed because each_frame has already run the first one through the
        // whole signal. The twin is left out, as only the sound is compared.
        b = build(haar_full_hop, &p);
        const std::vector<float> out = run_blocks(*b.graph, b.audio, b.idwt, input, blocks);
        // The bound drops the frame whose delayed playback would run past the output: with 3072
        // samples k stops at 10, since frame 11 would end at 12 * 256 + 192 = 3264.
        for (std::size_t k = 0; (k + 1) * 256 + 192 <= out.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const float mean = std::accumulate(input.begin() + static_cast<std::ptrdiff_t>(k * 256),
                                               input.begin() + static_cast<std::ptrdiff_t>((k + 1) * 256), 0.0f) /
                               256.0f;
            // The tolerance covers rounding, as the mean is summed here in a different order from
            // the transform's.
            for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(out[k * 256 + 192 + i], mean, 1e-5f) << "sample " << i;
        }
        destroy_graphs();
    }
}

TEST_F(ProcessorChain, MulWithBothChainsOnOneBufferSquaresTheDetail) {
    const Processor p{"WT_Mul", {}};
    Built b = build(sine_half_hop, &p, true);
    const int frames = each_frame(b, [](const float *processed, const float *twin) {
        EXPECT_EQ(processed[0], twin[0]);
        // The sign survives the squaring: -0.5 becomes -0.5 * 0.5 = -0.25. A failed ASSERT leaves
        // only this callback, so later frames are still checked.
        for (int i = 1; i < 256; ++i) ASSERT_EQ(processed[i], twin[i] * std::fabs(twin[i])) << "index " << i;
    });
    EXPECT_EQ(frames, static_cast<int>(blocks / 2));
}

// Zero thresholds keep the coefficients from index 2 on at their own values, while indices 0 and 1
// come out as zero even so.
TEST_F(ProcessorChain, TransientWithZeroThresholdsKeepsEveryPath) {
    const Processor p{"WT_Transient", {0, 0, 0}};
    Built b = build(sine_half_hop, &p, true);
    const int frames = each_frame(b, [](const float *processed, const float *twin) {
        EXPECT_EQ(processed[0], 0.0f);
        EXPECT_EQ(processed[1], 0.0f);
        for (int i = 2; i < 256; ++i) ASSERT_EQ(processed[i], twin[i]) << "index " << i;
    });
    EXPECT_EQ(frames, static_cast<int>(blocks / 2));
}

TEST_F(ProcessorChain, FreezeHoldsTheCoarseLevelsOfTheLastRecordedFrame) {
    // Level j holds 2^j coefficients starting at index 2^j, so the four held levels cover 1 + 2 +
    // 4 + 8 = 15 of them.
    const Processor p{"WT_Freeze", {0, 0.5f}}; // 8 levels: 4 held, indices 1 .. 15
    Built b = build(sine_half_hop, &p, true);
    std::vector<float> stored;
    int frame = 0;
    each_frame(b, [&](const float *processed, const float *twin) {
        // The callback runs after the block's step, so the third frame is still recorded and the
        // change first acts on the next one.
        if (frame == 2) b.graph->set_constant(b.processor, 1, 1.0f); // frozen from the fourth frame
        if (frame < 3) {
            // Overwritten on frames 0 to 2, then left alone: every later frame must match the
            // third, which shows that frozen frames are not recorded.
            stored.assign(twin, twin + 256);
        } else {
            EXPECT_EQ(processed[0], twin[0]);
            for (int i = 1; i < 16; ++i) ASSERT_EQ(processed[i], stored[static_cast<size_t>(i)]);
            for (int i = 16; i < 256; ++i) ASSERT_EQ(processed[i], twin[i]);
        }
        ++frame;
    });
    // At least five frames means two or more frozen ones were compared, so the hold is seen to
    // last.
    EXPECT_GT(frame, 4);
}

TEST_F(ProcessorChain, OnsetsInTheFramesThatHoldClicks) {
    // Frames of 256 without overlap; frame k is analysed in block 4k + 3.
    // A click changes its own frame and the next one; a gap of 2 frames
    // keeps the second from reporting.
    const std::size_t clicks[] = {300, 1100, 2000}; // frames 1, 4, 7
    std::vector<float> input(blocks * 64, 0.0f);
    for (std::size_t t : clicks) input[t] = 1.0f;
    struct Case {
        float gap;
        std::vector<std::size_t> frames;
    };
    // With gap 2, frame 2 is too close to the onset in frame 1, but frame 4 is 3 frames on and
    // reports. With gap 0 the frame after each click reports too.
    const Case cases[] = {{2, {1, 4, 7}}, {0, {1, 2, 4, 5, 7, 8}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gap);
        world().buffers().allocate(0, 256);
        Graph &g = make_graph();
        const SignalId audio = g.add_signal(Rate::audio);
        const UnitId dwt = g.add_unit("DWT", dwt_inputs(haar_full_hop, Wire::signal(audio)), Rate::audio);
        const UnitId onset = g.add_unit(
            "WT_Onset", {Wire::unit(dwt), Wire::constant(1e-4f), Wire::constant(c.gap), Wire::constant(0)},
            Rate::control);
        const std::vector<float> out = run_blocks(g, audio, onset, input, blocks);
        std::vector<float> expected(blocks, 0.0f);
        // The onset unit gives one value per block: frame 1 lands in block 7 and frame 8 in block
        // 35. Comparing whole vectors also requires 0 in the blocks between.
        for (std::size_t f : c.frames) expected[4 * f + 3] = 1.0f;
        EXPECT_EQ(out, expected);
        destroy_graphs();
    }
}
