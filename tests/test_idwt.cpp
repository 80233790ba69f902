// IDWT, alone and after a DWT: overlap-add timing and the pair's identity.
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include "wavelet/idwt.h"

#include <cmath>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

// Runs the IDWT unit block by block and compares its output sample by sample with what overlap-add
// should give. Two tests feed it from a DWT through buffer 0 and expect the input back, late by
// the frame less one block. The other three write coefficients into the buffer themselves and
// drive the chain signal by hand, where 0 announces a frame and -1 says there is none. Buffer 0 is
// allocated before the units are added, and a frame once started plays on without further
// triggers.
class IdwtTest : public EngineTest {};

struct PairCase {
    int block;
    int buffer;
    int frame;
    float hop;
    float window;
    float wavelet;
    // What the overlapping windows add up to when both units apply theirs. Sine windows at hop 0.5
    // give sin² + cos² = 1; four squared Hann windows at hop 0.25 average 3/8 each, so 4 * 3/8 =
    // 1.5.
    float gain;
};

std::string describe(const PairCase &c) {
    return "block " + std::to_string(c.block) + " buffer " + std::to_string(c.buffer) + " frame " +
           std::to_string(c.frame) + " hop " + std::to_string(c.hop) + " window " + std::to_string(c.window) +
           " wavelet " + std::to_string(c.wavelet);
}

} // namespace

TEST_F(IdwtTest, PairGivesBackTheInputDelayedByFrameMinusBlock) {
    const PairCase cases[] = {
        {64, 1024, 1024, 1.0f, -1, 18, 1.0f},  // Haar, no window, hop 1
        {64, 1024, 1024, 0.5f, 0, 18, 1.0f},   // sine windows, hop 0.5
        {64, 1024, 1024, 0.25f, 1, 18, 1.5f},  // Hann windows, hop 0.25
        {64, 2048, 512, 0.5f, 0, 18, 1.0f},    // frame shorter than the buffer
        {16, 256, 256, 0.25f, 1, 18, 1.5f},
        {8, 64, 64, 1.0f, -1, 18, 1.0f},
        {128, 1024, 512, 0.5f, 0, 5, 1.0f},    // Daubechies 14
        {64, 512, 512, 0.5f, 0, 13, 1.0f},     // centred Daubechies 12
        {64, 1024, 1024, 0.25f, 1, 23, 1.5f},  // B-spline 204
        {32, 512, 256, 0.5f, 0, 40, 1.0f},     // centred B-spline 307
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(describe(c));
        World w({.block_size = c.block});
        w.buffers().allocate(0, c.buffer);
        Graph g(module(), w);
        const DwtSettings s{.hop = c.hop, .window = c.window, .frame = static_cast<float>(c.frame), .wavelet = c.wavelet};
        const SignalId in = g.add_signal(Rate::audio);
        const UnitId dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
        const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::unit(dwt), s), Rate::audio);
        const std::size_t length = static_cast<std::size_t>(c.frame) * 6;
        const std::vector<float> input = test_signal(length);
        const std::vector<float> out = run_blocks(g, in, idwt, input, length / static_cast<std::size_t>(c.block));
        // A frame is complete in the block that brings its last sample, and it starts to play in
        // that same block. With frame 1024 and block 64, input sample 0 therefore comes out at
        // 960.
        const std::size_t delay = static_cast<std::size_t>(c.frame - c.block);
        // The first frame is due after one hop of input, in the block that ends there: 0.25 * 1024
        // - 64 = 192. At hop 1 this equals the delay, and the second loop below has nothing to
        // check.
        const auto first_frame = static_cast<std::size_t>(c.hop * static_cast<float>(c.frame)) - static_cast<std::size_t>(c.block);
        for (std::size_t t = 0; t < first_frame; ++t) ASSERT_EQ(out[t], 0.0f) << "before the first frame, sample " << t;
        // The first frames' leading zeros come back as zeros up to rounding.
        for (std::size_t t = first_frame; t < delay; ++t) ASSERT_NEAR(out[t], 0.0f, 1e-6f) << "sample " << t;
        // Start once windows overlap fully (the first frame begins with zeros).
        for (std::size_t t = delay + static_cast<std::size_t>(c.frame); t < out.size(); ++t)
            ASSERT_NEAR(out[t], c.gain * input[t - delay], 2e-5f) << "sample " << t;
    }
}

TEST_F(IdwtTest, EveryWaveletKindReconstructs) {
    options.block_size = 64;
    world().buffers().allocate(0, 256);
    for (int kind = 0; kind < 42; ++kind) {
        SCOPED_TRACE(kind);
        Graph &g = make_graph();
        // With hop 1 the frames meet end to end, so each output sample comes from a single frame
        // and needs no gain factor.
        const DwtSettings s{.hop = 1, .frame = 256, .wavelet = static_cast<float>(kind)};
        const SignalId in = g.add_signal(Rate::audio);
        const UnitId dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
        const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::unit(dwt), s), Rate::audio);
        const std::vector<float> input = test_signal(1024, static_cast<unsigned>(kind));
        const std::vector<float> out = run_blocks(g, in, idwt, input, 16);
        // The delay is 256 - 64 = 192. At hop 1 the first frame is already all signal, so the
        // comparison can start right there.
        for (std::size_t t = 192; t < out.size(); ++t) ASSERT_NEAR(out[t], input[t - 192], 1e-4f) << "sample " << t;
        destroy_graphs();
    }
}

TEST_F(IdwtTest, SilentBeforeTheFirstFrameAndAfterAFrameIsPlayedOut) {
    world().buffers().allocate(0, 256);
    Graph &g = make_graph();
    const DwtSettings s{.frame = 256};
    const SignalId chain = g.add_signal(Rate::control);
    g.signal_data(chain)[0] = 0; // the buffer number, at construction
    const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::signal(chain), s), Rate::audio);
    // Coefficients of a constant 1 (Haar): the scaling coefficient alone.
    float *coefficients = world().buffers().record(0).sample_data;
    // Haar is orthonormal: 16 spread over 256 samples is 16 / sqrt(256) = 1 each, as long as the
    // other coefficients are zero.
    coefficients[0] = 16.0f; // sqrt(256)
    const auto step_with = [&](float chain_value) {
        g.signal_data(chain)[0] = chain_value;
        g.step();
        return std::vector<float>(g.output(idwt), g.output(idwt) + 64);
    };
    for (int b = 0; b < 6; ++b)
        for (float v : step_with(-1)) ASSERT_EQ(v, 0.0f) << "before the first frame, block " << b;
    // NaN fails every ordered comparison, so a unit that just rejected values below zero would let
    // it through.
    for (float v : step_with(NAN)) ASSERT_EQ(v, 0.0f) << "NaN is no frame";
    for (float v : step_with(0)) ASSERT_NEAR(v, 1.0f, 1e-6f) << "a frame plays in the block it arrives";
    for (int b = 1; b < 4; ++b)
        for (float v : step_with(-1)) ASSERT_NEAR(v, 1.0f, 1e-6f);
    for (int b = 0; b < 3; ++b)
        for (float v : step_with(-1)) ASSERT_EQ(v, 0.0f) << "a whole frame was played";
    // Buffer 0 still holds the 16, so ones here show that a chain value of 7 serves as a trigger
    // and not as a buffer number.
    for (float v : step_with(7)) ASSERT_NEAR(v, 1.0f, 1e-6f) << "another number still reads the buffer of construction";
}

TEST_F(IdwtTest, IgnoresAFrameWhoseBufferLostDataOrShrank) {
    world().buffers().allocate(0, 256);
    Graph &g = make_graph();
    const SignalId chain = g.add_signal(Rate::control);
    const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::signal(chain), {.frame = 256}), Rate::audio);
    world().buffers().record(0).sample_data[0] = 16.0f;
    g.signal_data(chain)[0] = 0;
    g.step();
    EXPECT_NEAR(g.output(idwt)[0], 1.0f, 1e-6f);
    struct Change {
        const char *what;
        void (*apply)(BufferStore &);
    };
    // Three ways for the data to go: no buffer, 128 samples where the frame needs 256, and a size
    // that looks right over a null pointer, which a size check alone would pass.
    const Change changes[] = {{"removed", [](BufferStore &b) { b.remove(0); }},
                              {"shrunk", [](BufferStore &b) { b.resize(0, 128); }},
                              {"count without data", [](BufferStore &b) { b.set_raw(0, nullptr, 256); }}};
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        g.signal_data(chain)[0] = -1;
        for (int b = 0; b < 4; ++b) g.step(); // play out what came before
        // From the second round on, this undoes the previous change, which left buffer 0 unusable
        // for a frame of 256.
        world().buffers().allocate(0, 256);
        world().buffers().record(0).sample_data[0] = 16.0f;
        g.signal_data(chain)[0] = 0;
        g.step(); // a fresh frame of ones
        c.apply(world().buffers());
        g.step(); // a frame that cannot be read: played on as if none came
        EXPECT_NEAR(g.output(idwt)[0], 1.0f, 1e-6f);
        g.signal_data(chain)[0] = -1;
        g.step();
        g.step();
        EXPECT_NEAR(g.output(idwt)[63], 1.0f, 1e-6f) << "the old frame's last block";
        // The fifth block since the good frame began. A frame wrongly taken in the second block
        // would still be sounding here, so silence shows that nothing of it was added.
        g.step();
        for (int i = 0; i < 64; ++i) ASSERT_EQ(g.output(idwt)[i], 0.0f) << "played out after the old frame";
    }
}

TEST_F(IdwtTest, ControlRateIdwtPlaysOneSamplePerBlock) {
    options.block_size = 8;
    world().buffers().allocate(0, 8);
    Graph &g = make_graph();
    const SignalId chain = g.add_signal(Rate::control);
    const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::signal(chain), {.frame = 8}), Rate::control);
    EXPECT_EQ(reinterpret_cast<IDWT *>(g.unit(idwt))->base.samples_per_call, 1);
    float *coefficients = world().buffers().record(0).sample_data;
    coefficients[0] = std::sqrt(8.0f);
    g.signal_data(chain)[0] = 0;
    std::vector<float> out;
    for (int b = 0; b < 10; ++b) {
        g.step();
        // Changed after the step, so just the first block sees the trigger.
        g.signal_data(chain)[0] = -1;
        out.push_back(g.output(idwt)[0]);
    }
    for (int b = 0; b < 8; ++b) EXPECT_NEAR(out[static_cast<std::size_t>(b)], 1.0f, 1e-6f);
    EXPECT_EQ(out[8], 0.0f);
    EXPECT_EQ(out[9], 0.0f);
}
