// DWT per block: hop, frame timing, the collector and the transform.
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include "wavelet/dwt.h"

#include <gsl/gsl_wavelet.h>

#include <cmath>

#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

class DwtTest : public EngineTest {
protected:
    // Holds what a test needs to drive one DWT. It does not own the graph, so it is of use only
    // while the fixture keeps that graph.
    struct Setup {
        Graph *graph;
        SignalId in;
        UnitId dwt;
        // Looks straight into the unit's own memory, which lets tests check fields that never
        // reach an output.
        DWT *state() { return reinterpret_cast<DWT *>(graph->unit(dwt)); }
    };
    Setup make(const DwtSettings &s, Rate input_rate = Rate::audio) {
        Graph &g = make_graph();
        const SignalId in = g.add_signal(input_rate);
        const UnitId id = g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
        return {&g, in, id};
    }

    // The coefficients DWT must write for `frame`: windowed in single
    // precision, padded with zeros, transformed in double, narrowed.
    static std::vector<float> expected_coefficients(const std::vector<float> &frame, const float *window,
                                                    int transform_size, const gsl_wavelet_type *type,
                                                    std::size_t member) {
        // Starting from zeros provides the padding: positions past the end of the frame are never
        // written. The frame must not be longer than the transform.
        std::vector<double> data(static_cast<std::size_t>(transform_size), 0.0);
        for (std::size_t i = 0; i < frame.size(); ++i)
            data[i] = static_cast<double>(window ? frame[i] * window[i] : frame[i]);
        gsl_wavelet *w = gsl_wavelet_alloc(type, member);
        gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(data.size());
        // Works in place on `data` with a stride of 1. GSL accepts only lengths that are a power
        // of two.
        gsl_wavelet_transform_forward(w, data.data(), 1, data.size(), work);
        gsl_wavelet_workspace_free(work);
        gsl_wavelet_free(w);
        return std::vector<float>(data.begin(), data.end());
    }
};

} // namespace

TEST_F(DwtTest, HopIsCorrectedToAWholeNumberOfBlocks) {
    struct Case {
        int frame;
        float fraction;
        int hop;
        const char *message;
    };
    // The hop is cut to whole samples, then down to whole blocks, then raised to at least one
    // block. 0.3 * 1024 gives 307, then 4 * 64 = 256. 0.1 * 256 gives 25, then 0, then 64, hence
    // two messages. Fractions above 1 and NAN end up as the full frame.
    const Case cases[] = {
        {1024, 0.3f, 256,
         "DWT_Ctor: hopsize (307) not an exact multiple of Norvane's block size (64) - automatically corrected.\n"},
        {512, 0.25f, 128, ""},
        {1024, 1.0f, 1024, ""},
        {1024, 7.0f, 1024, ""},
        {1024, NAN, 1024, ""},
        {1024, INFINITY, 1024, ""},
        {256, 0.1f, 64,
         "DWT_Ctor: hopsize (25) not an exact multiple of Norvane's block size (64) - automatically corrected.\n"
         "DWT_Ctor: hopsize (0) raised to Norvane's block size (64).\n"},
        {256, 0.0f, 64, "DWT_Ctor: hopsize (0) raised to Norvane's block size (64).\n"},
        {256, -INFINITY, 64, "DWT_Ctor: hopsize (0) raised to Norvane's block size (64).\n"},
    };
    world().buffers().allocate(0, 1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + " x " + std::to_string(c.fraction));
        // The capture has to exist before the unit is built, because the messages come from its
        // construction.
        MessageCapture capture;
        Setup s = make({.hop = c.fraction, .frame = static_cast<float>(c.frame)});
        EXPECT_EQ(capture.text(), c.message);
        EXPECT_EQ(s.state()->base.hop_size, c.hop);
        // The samples carried over from one frame to the next: 1024 - 256 = 768 in the first case.
        EXPECT_EQ(s.state()->base.shift_size, c.frame - c.hop);
    }
    // Needs a world of its own, since the verbosity is set when the world is made.
    World quiet({.verbosity = -1});
    quiet.buffers().allocate(0, 1024);
    Graph g(module(), quiet);
    MessageCapture capture;
    const SignalId in = g.add_signal(Rate::audio);
    g.add_unit("DWT", dwt_inputs({.hop = 0.3f, .frame = 1024}, Wire::signal(in)), Rate::audio);
    EXPECT_NE(capture.text(), "") << "the hop message prints whatever the verbosity";
}

TEST_F(DwtTest, FramesComeEveryHopAtAudioAndControlRate) {
    struct Case {
        Rate input_rate;
        float fraction;
        int frame_every; // blocks
    };
    // At audio rate a block brings 64 samples, so a hop of 256 takes 4 blocks. At control rate it
    // brings one, so a hop of 0.0625 * 1024 = 64 samples takes 64 blocks.
    const Case cases[] = {{Rate::audio, 0.25f, 4}, {Rate::audio, 1.0f, 16}, {Rate::control, 0.0625f, 64}};
    world().buffers().allocate(0, 1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame_every);
        Setup s = make({.hop = c.fraction, .frame = 1024}, c.input_rate);
        for (int block = 1; block <= 4 * c.frame_every; ++block) {
            s.graph->step();
            // On a frame block the output is the buffer number, here 0, and otherwise -1. The
            // first frame is due after one hop, without waiting for a full frame of input.
            ASSERT_EQ(s.graph->output(s.dwt)[0], block % c.frame_every == 0 ? 0.0f : -1.0f) << "block " << block;
        }
    }
}

TEST_F(DwtTest, WritesTheTransformOfTheWindowedZeroPaddedFrame) {
    // Frame 256 in a buffer of 1024, sine window, hop 0.5: the first frame
    // is 128 zeros and the first 128 samples; the second overlaps it.
    world().buffers().allocate(2, 1024);
    Setup s = make({.buffer = 2, .hop = 0.5f, .window = 0, .frame = 256, .wavelet = 2});
    const std::vector<float> input = test_signal(512);
    // Taken from the unit itself, so the expected values use the very same window samples.
    const float *window = s.state()->base.window;
    std::size_t fed = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // Two blocks of 64 make up one hop of 128 samples.
        for (int b = 0; b < 2; ++b) {
            std::copy_n(input.begin() + static_cast<long>(fed), 64, s.graph->signal_data(s.in));
            fed += 64;
            s.graph->step();
        }
        ASSERT_EQ(s.graph->output(s.dwt)[0], 2.0f);
        std::vector<float> frame_samples(256, 0.0f);
        for (int i = 0; i < 256; ++i) {
            // Maps frame position `i` to input time. After the first hop `fed` is 128, so position
            // 0 is time -128, before the input began and therefore zero, and position 128 is
            // sample 0.
            const long t = static_cast<long>(fed) - 256 + i;
            frame_samples[static_cast<std::size_t>(i)] = t >= 0 ? input[static_cast<std::size_t>(t)] : 0.0f;
        }
        const auto want = expected_coefficients(frame_samples, window, 1024, gsl_wavelet_daubechies, 8);
        const float *got = world().buffers().record(2).sample_data;
        // Exact equality holds only while the helper rounds at the same steps as the unit; a
        // change of precision in either one breaks it.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(got[i], want[static_cast<std::size_t>(i)]) << "frame " << frame << " index " << i;
    }
}

TEST_F(DwtTest, DropsFramesWhileTheBufferLacksDataOrChangedSize) {
    world().buffers().allocate(0, 256);
    Setup s = make({.hop = 0.5f, .frame = 256});
    BufferStore &buffers = world().buffers();
    // Feeds one hop, two blocks of a constant, and returns the output of the block in which the
    // frame falls due. The constant shows later which hops ended up in the frame.
    const auto run_frame = [&](float value) {
        std::fill_n(s.graph->signal_data(s.in), 64, value);
        s.graph->step();
        std::fill_n(s.graph->signal_data(s.in), 64, value);
        s.graph->step();
        return s.graph->output(s.dwt)[0];
    };
    EXPECT_EQ(run_frame(1), 0.0f);
    buffers.resize(0, 128);
    // A marker that any write of coefficients would be expected to replace.
    buffers.record(0).sample_data[5] = 42.0f;
    EXPECT_EQ(run_frame(2), -1.0f) << "count changed";
    EXPECT_EQ(buffers.record(0).sample_data[5], 42.0f) << "a dropped frame leaves the buffer alone";
    buffers.remove(0);
    EXPECT_EQ(run_frame(3), -1.0f) << "no storage";
    EXPECT_EQ(s.state()->base.pos, 0) << "pos keeps cycling";
    buffers.allocate(0, 256);
    EXPECT_EQ(run_frame(4), 0.0f) << "frames resume at the first valid hop";
    // The dropped hops were overwritten; the kept half is the frame of 1s.
    std::vector<float> frame(256, 0.0f);
    // The first hop of 1s was shifted into the older half after its frame was written. Hops 2 and
    // 3 were dropped without a shift, so each was overwritten in the newer half, which finally
    // holds the 4s.
    std::fill(frame.begin(), frame.begin() + 128, 1.0f);
    std::fill(frame.begin() + 128, frame.end(), 4.0f);
    const auto want = expected_coefficients(frame, nullptr, 256, gsl_wavelet_haar, 2);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buffers.record(0).sample_data[i], want[static_cast<std::size_t>(i)]);
}

TEST_F(DwtTest, InputsReadAtConstructionOnly) {
    world().buffers().allocate(0, 128);
    // Buffer 1 exists so that a unit rereading its buffer input would output 1 and be noticed.
    world().buffers().allocate(1, 128);
    Graph &g = make_graph();
    const SignalId in = g.add_signal(Rate::audio);
    const UnitId id = g.add_unit("DWT", dwt_inputs({.hop = 0.5f, .frame = 128}, Wire::signal(in)), Rate::audio);
    const float changed[] = {1, 0.25f, 1, 12345, 64, 3};
    // Paired with `changed` by position. Input 1 is left out because it carries the signal.
    const std::uint32_t inputs[] = {0, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i < std::size(inputs); ++i) g.set_constant(id, inputs[i], changed[i]);
    // The hop is 0.5 * 128 = 64 samples, a single block, so a frame is due in every block. A hop
    // or buffer picked up later would show as something other than 0.
    for (int b = 1; b <= 8; ++b) {
        g.step();
        EXPECT_EQ(g.output(id)[0], 0.0f) << "buffer 0, a frame every block, block " << b;
    }
}
