// The set-up that DWT and IDWT share: buffer lookup, size checks, wavelet
// and window choice, and its memory from the real-time pool.
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include "wavelet/dwt.h"
#include "wavelet/idwt.h"

#include <cmath>
#include <string>

using namespace norvane;
using namespace norvane::test;

namespace {

// Builds units in an engine and reads the result of their set-up, either from the DWT's own state
// or from its outputs, pool blocks and messages.
class WaveletSetup : public EngineTest {
protected:
    // A DWT on buffer `buffer` with the given settings, audio input at audio rate.
    UnitId add_dwt(Graph &g, const DwtSettings &s) {
        // Each call adds a new signal that the helper leaves unfilled, since these tests look at
        // the set-up and not at the transform.
        const SignalId in = g.add_signal(Rate::audio);
        return g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
    }
    // The cast is unchecked: the id must belong to a DWT, and this test must be compiled with the
    // same DWT layout as the module.
    DWT *dwt_state(Graph &g, UnitId id) { return reinterpret_cast<DWT *>(g.unit(id)); }
};

} // namespace

// Each row runs at two verbosities and builds both units with the same settings, so one shared
// set-up has to give the same refusal twice.
TEST_F(WaveletSetup, RefusalsPrintTheirMessageAndLeaveTheUnitFailed) {
    struct Case {
        const char *what;
        int block_size;
        int buffer_frames; // -1: buffer 1 has no storage
        float buffer;
        float frame;
        const char *message;    // at verbosity 0
        bool printed_when_quiet; // at verbosity -1
    };
    // The rows also fix which check speaks. A frame of 32 is a power of two and so gets as far as
    // the comparison with the block of 64. Empty storage is reported by that comparison too, not
    // by the power-of-two check.
    const Case cases[] = {
        {"number past the locals", 64, 1024, 99, 0, "DWTBase_Ctor error: invalid buffer number: 99.\n", false},
        {"negative number", 64, 1024, -1, 0, "DWTBase_Ctor error: invalid buffer number: -1.\n", false},
        {"no storage", 64, -1, 1, 0, "DWTBase_Ctor error: Buffer 1 not initialised.\n", false},
        {"buffer of 1000", 64, 1000, 1, 0, "DWTBase_Ctor error: buffer size (1000) not a power of two.\n", true},
        {"frame of 48", 64, 1024, 1, 48, "DWTBase_Ctor error: audio frame size (48) not a power of two.\n", true},
        {"frame below the block", 64, 1024, 1, 32,
         "DWTBase_Ctor error: audio frame size (32) not a multiple of the block size (64).\n", true},
        {"frame of 4", 4, 1024, 1, 4,
         "DWTBase_Ctor error: audio frame size (4) not a multiple of the block size (4).\n", true},
        {"empty storage", 64, 0, 1, 0,
         "DWTBase_Ctor error: audio frame size (0) not a multiple of the block size (64).\n", true},
    };
    for (const Case &c : cases) {
        for (int verbosity : {0, -1}) {
            SCOPED_TRACE(std::string(c.what) + " at verbosity " + std::to_string(verbosity));
            // Block size and verbosity change from case to case, so each pass makes its own world
            // instead of using the fixture's.
            World w({.block_size = c.block_size, .verbosity = verbosity, .num_buffers = 16});
            // A count of -1 skips the allocation, while 0 allocates a buffer without frames; the
            // two give different messages.
            if (c.buffer_frames >= 0) w.buffers().allocate(1, c.buffer_frames);
            Graph g(module(), w);
            const DwtSettings s{.buffer = c.buffer, .frame = c.frame};
            MessageCapture capture;
            const SignalId in = g.add_signal(Rate::audio);
            const UnitId dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
            const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::constant(c.buffer), s), Rate::audio);
            // The condition reads as (verbosity >= 0 || printed_when_quiet). "negative number" at
            // verbosity -1 therefore expects no text at all, and "buffer of 1000" expects its
            // message at both verbosities.
            const std::string expected = verbosity >= 0 || c.printed_when_quiet ? c.message : "";
            EXPECT_EQ(capture.text(), expected + expected) << "DWT and IDWT each print once";
            EXPECT_EQ(w.pool().live_blocks(), 0u) << "a refused set-up holds nothing";
            EXPECT_EQ(g.output(dwt)[0], 0.0f) << "nothing is written at construction";
            for (int block = 0; block < 3; ++block) {
                g.step();
                // The failed DWT reports -1 only once it runs; right after construction its output
                // was still 0. The failed IDWT gives silence over the whole block.
                EXPECT_EQ(g.output(dwt)[0], -1.0f);
                for (int i = 0; i < c.block_size; ++i) ASSERT_EQ(g.output(idwt)[i], 0.0f);
            }
        }
    }
}

TEST_F(WaveletSetup, FrameSizeInputsOutsideTheBufferSelectTheWholeBuffer) {
    world().buffers().allocate(0, 256);
    Graph &g = make_graph();
    // Zero, negative, too large and NaN all mean the whole buffer of 256, and 256 itself is the
    // upper edge. Neither 1e30 nor NaN can be converted to an int.
    for (float frame : {0.0f, -3.0f, 512.0f, 1e30f, NAN, 256.0f}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(dwt_state(g, add_dwt(g, {.frame = frame}))->base.frame_size, 256);
    }
    // The size is truncated before it is used: 128.9 becomes 128, a power of two, and is accepted.
    EXPECT_EQ(dwt_state(g, add_dwt(g, {.frame = 128.9f}))->base.frame_size, 128);
}

TEST_F(WaveletSetup, WaveletKindSelectsTypeAndMember) {
    struct Case {
        float kind;
        const gsl_wavelet_type *type;
        // A 0 here means that the length is not compared, as for the B-spline rows.
        std::size_t filter_length;
    };
    // The rows sit at the edges of each range. Daubechies lengths grow by 2 per kind: kind 8 gives
    // 4 + 2 * 8 = 20 and kind 17 gives 4 + 2 * (17 - 9) = 20. Fractions are cut off, so 19.5 is
    // kind 19 and 41.9 is kind 41. Anything outside 0 to 41, and NaN, falls back to kind 0.
    const Case cases[] = {
        {0, gsl_wavelet_daubechies, 4},      {8, gsl_wavelet_daubechies, 20},
        {9, gsl_wavelet_daubechies_centered, 4}, {17, gsl_wavelet_daubechies_centered, 20},
        {18, gsl_wavelet_haar, 2},           {19.5f, gsl_wavelet_haar_centered, 2},
        {20, gsl_wavelet_bspline, 0},        {41.9f, gsl_wavelet_bspline_centered, 0},
        {42, gsl_wavelet_daubechies, 4},     {1000, gsl_wavelet_daubechies, 4},
        {-1, gsl_wavelet_daubechies, 4},     {NAN, gsl_wavelet_daubechies, 4},
        {INFINITY, gsl_wavelet_daubechies, 4}, {-INFINITY, gsl_wavelet_daubechies, 4},
    };
    world().buffers().allocate(0, 64);
    Graph &g = make_graph();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const gsl_wavelet *w = dwt_state(g, add_dwt(g, {.wavelet = c.kind}))->base.wavelet;
        ASSERT_NE(w, nullptr);
        // Types are compared by address, so the test and the module have to use the same loaded
        // copy of GSL.
        EXPECT_EQ(w->type, c.type);
        if (c.filter_length) {
            EXPECT_EQ(w->nc, c.filter_length);
        }
    }
    // Kind 41 is the centred B-spline 309, the last entry of the member table.
    const gsl_wavelet *last = dwt_state(g, add_dwt(g, {.wavelet = 41}))->base.wavelet;
    const gsl_wavelet *first = dwt_state(g, add_dwt(g, {.wavelet = 31}))->base.wavelet;
    // The type alone cannot show that kinds within one range choose different members; the longer
    // filter of kind 41 does.
    EXPECT_GT(last->nc, first->nc);
}

TEST_F(WaveletSetup, WindowsHaveTheirPeriodicValues) {
    // The frame must be a multiple of the block size, so a frame of 8 needs a block no longer than
    // that. It is set before world() is called.
    options.block_size = 8;
    world().buffers().allocate(0, 8);
    Graph &g = make_graph();
    // The values follow 0.5 - 0.5 * cos(2 * pi * i / 8), so i = 1 gives 0.1464 and i = 4 gives the
    // peak of 1. The window is periodic: the closing zero at i = 8 is not stored. Mirrored entries
    // differ in their last digits, and the exact comparison pins that rounding.
    const float hann[8] = {0, 0.14644662f, 0.5f, 0.8535534f, 1, 0.85355335f, 0.49999994f, 0.14644656f};
    // These are sin(pi * i / 8), again with the peak at i = 4.
    const float sine[8] = {0, 0.38268346f, 0.70710677f, 0.92387956f, 1, 0.9238795f, 0.7071067f, 0.38268337f};
    const float *h = dwt_state(g, add_dwt(g, {.window = 1}))->base.window;
    const float *s = dwt_state(g, add_dwt(g, {.window = 0}))->base.window;
    // An unknown kind still has a window in memory, filled with ones, unlike kind -1, which has
    // none.
    const float *other = dwt_state(g, add_dwt(g, {.window = 7}))->base.window;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h[i], hann[i]);
        EXPECT_EQ(s[i], sine[i]);
        EXPECT_EQ(other[i], 1.0f) << "kinds without a shape are rectangular";
    }
    EXPECT_EQ(dwt_state(g, add_dwt(g, {.window = -1}))->base.window, nullptr);
    EXPECT_EQ(dwt_state(g, add_dwt(g, {.window = -1.9f}))->base.window, nullptr) << "-1.9 truncates to -1";
    EXPECT_EQ(dwt_state(g, add_dwt(g, {.window = NAN}))->base.window, nullptr) << "NaN means no window";
}

TEST_F(WaveletSetup, BufferNumbersAtTheEdgesOfGlobalAndLocalRanges) {
    struct Case {
        float number;
        int expected; // index into the combined list, -1 refused
    };
    // 16 globals; locals: count 1, limit 3, so local indices 0..3 are accepted.
    const Case cases[] = {{0, 0}, {15, 15}, {15.99f, 15}, {16, 16}, {19, 19}, {20, -1}, {-0.5f, 0}, {-1, -1},
                          {3.7f, 3}, {2147483648.0f, -1}, {-3e9f, -1}, {NAN, -1}};
    Graph &g = make_graph({.local_buffer_count = 1, .local_buffer_limit = 3});
    for (std::size_t i = 0; i < 16; ++i) world().buffers().allocate(i, 64);
    // Local buffers belong to the graph, so they can only be allocated once it exists.
    for (std::size_t i = 0; i < 4; ++i) g.local_buffers().allocate(i, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        MessageCapture quiet;
        const UnitId id = add_dwt(g, {.buffer = c.number});
        const DWT *d = dwt_state(g, id);
        if (c.expected < 0) {
            // The refusal shows in the output only after a step.
            g.step();
            EXPECT_EQ(g.output(id)[0], -1.0f);
            EXPECT_EQ(d->frame_buffer, nullptr);
            continue;
        }
        // Numbers from 16 up index the graph's own list after the 16 globals are taken off: 17 is
        // local 1.
        const SoundBuffer *want = c.expected < 16 ? &world().host()->buffers[c.expected]
                                                  : &g.host()->local_buffers[c.expected - 16];
        EXPECT_EQ(d->base.buf, want);
        EXPECT_EQ(d->base.buf_num, static_cast<uint32_t>(c.expected));
        // For 15.99 the output holds 15.99 while buf_num holds 15.
        EXPECT_EQ(g.output(id)[0], c.number) << "output 0 starts at the number as received";
    }
}

// Fails each allocation of a set-up in turn, so every path that has to give back earlier blocks is
// run once.
TEST_F(WaveletSetup, PoolFailureAtEachAllocationRefusesAndHoldsNothing) {
    world().buffers().allocate(0, 1024);
    struct Case {
        const char *unit;
        int allocations; // transform data, wavelet, workspace, scratch, window, then the unit's own
    };
    // Five allocations are shared; the DWT adds one of its own and the IDWT two. A new allocation
    // in either unit needs a higher count here, or its failure goes untested.
    for (const Case &c : {Case{"DWT", 6}, Case{"IDWT", 7}}) {
        for (int k = 1; k <= c.allocations; ++k) {
            SCOPED_TRACE(std::string(c.unit) + " failing allocation " + std::to_string(k));
            Graph &g = make_graph();
            const SignalId in = g.add_signal(Rate::audio);
            // Window kind 0 makes the set-up allocate a window. With kind -1 there would be one
            // allocation fewer, and the last value of k would hit nothing.
            const DwtSettings s{.hop = 0.5f, .window = 0};
            // Armed just before the unit is added, so that the count starts with the unit's own
            // set-up, and cleared right after it. The first allocation is number 1.
            world().pool().fail_nth(static_cast<std::size_t>(k));
            MessageCapture capture;
            const UnitId id = std::string(c.unit) == "DWT"
                                  ? g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio)
                                  : g.add_unit("IDWT", idwt_inputs(Wire::constant(0), s), Rate::audio);
            world().pool().clear_failures();
            // With k = 4, for example, three blocks were already taken and must all have been
            // returned.
            EXPECT_EQ(world().pool().live_blocks(), 0u);
            EXPECT_NE(capture.text().find("not enough real-time memory for buffer 0"), std::string::npos)
                << capture.text();
            for (int b = 0; b < 20; ++b) g.step();
            const float expected = std::string(c.unit) == "DWT" ? -1.0f : 0.0f;
            EXPECT_EQ(g.output(id)[0], expected);
            // Destroys the refused unit too, whose teardown must cope with a set-up that never
            // finished. The reference g must not be used after this.
            destroy_graphs();
            EXPECT_EQ(world().pool().live_blocks(), 0u);
        }
    }
}

// The counts add up while the units stay alive: 6 for the DWT, 6 + 7 = 13 with a windowed IDWT,
// and 13 + 6 = 19 with one that has no window.
TEST_F(WaveletSetup, UnitsReturnEveryBlockTheyTook) {
    world().buffers().allocate(0, 1024);
    Graph &g = make_graph();
    const SignalId in = g.add_signal(Rate::audio);
    const DwtSettings windowed{.hop = 0.5f, .window = 1};
    const DwtSettings plain{.hop = 0.5f, .window = -1};
    const UnitId a = g.add_unit("DWT", dwt_inputs(windowed, Wire::signal(in)), Rate::audio);
    EXPECT_EQ(world().pool().live_blocks(), 6u);
    g.add_unit("IDWT", idwt_inputs(Wire::unit(a), windowed), Rate::audio);
    EXPECT_EQ(world().pool().live_blocks(), 13u);
    g.add_unit("IDWT", idwt_inputs(Wire::unit(a), plain), Rate::audio);
    EXPECT_EQ(world().pool().live_blocks(), 19u) << "no window is allocated for kind -1";
}
