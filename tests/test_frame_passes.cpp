// DWT's and IDWT's passes over a frame, bit for bit against their rules
// written out step by step: the collector's move after the windowing, and
// the narrowing, windowing, move, add and copy of the overlap-add. Inputs
// mix ordinary values with signed zeros, subnormals, infinities and NaNs
// of several payloads: where the held sum and the new frame are both NaN,
// the sum's survives, on every instruction set. Frames arrive after every
// possible number of samples played.
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include "wavelet/dwt.h"
#include "wavelet/idwt.h"

#include <gsl/gsl_wavelet.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

// The tests compare these integers rather than floats: == takes -0.0f and 0.0f as equal and a NaN
// as unequal even to itself, while the bits tell signs and NaN payloads apart.
std::uint32_t bits_of(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Inverse of bits_of, needed to make a NaN with a chosen sign and payload.
float float_of(std::uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Values of every kind, `special` of them in a hundred not ordinary.
std::vector<float> mixed_values(std::size_t n, std::mt19937 &random, int special) {
    std::uniform_real_distribution<float> ordinary(-1.0f, 1.0f);
    std::uniform_int_distribution<int> percent(0, 99), kind(0, 5);
    // At most 22 bits, all below the quiet bit 0x00400000, so or-ing a payload into the patterns
    // below leaves sign and quiet bit alone: payload 1 gives 0x7fc00001 or 0xffc00001.
    std::uniform_int_distribution<std::uint32_t> payload(1, 0x3fffff);
    std::vector<float> x(n);
    for (float &v : x) {
        v = ordinary(random);
        // The draw runs from 0 to 99, so a `special` of 0 leaves every value ordinary.
        if (percent(random) >= special) continue;
        switch (kind(random)) {
        case 0: v = -0.0f; break;
        case 1: v = 0.0f; break;
        // With v at most 1 in magnitude the product stays under the smallest normal float, about
        // 1.18e-38: 0.5 becomes about 5e-40.
        case 2: v = v * 1e-39f; break; // subnormal
        case 3: v = v > 0 ? INFINITY : -INFINITY; break;
        case 4: v = float_of(0x7fc00000u | payload(random)); break;
        default: v = float_of(0xffc00000u | payload(random)); break;
        }
    }
    return x;
}

// a + b as x86's add gives it in this order: where both are NaN, a's,
// quieted. Written on the bits, so that no compiler can swap the operands.
float held_first_sum(float a, float b) {
    // Only a NaN differs from itself. When b alone is NaN the plain addition below is enough, as
    // there is just one payload to carry over.
    if (a != a) return float_of(bits_of(a) | 0x00400000u);
    return a + b;
}

// A failed ASSERT_EQ leaves only this helper, at the first differing index; callers have to look
// at HasFatalFailure themselves to stop.
void expect_same_bits(const float *got, const float *want, std::size_t n, const std::string &what) {
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << what << ", index " << i;
}

// Sizes are in samples. The frame may be shorter than the buffer, whose whole length is
// transformed; window and wavelet are handed to the units as their input values.
struct Case {
    int block;
    int buffer;
    int frame;
    float window;
    float wavelet;
    Rate rate;
};

std::string describe(const Case &c) {
    return "block " + std::to_string(c.block) + " buffer " + std::to_string(c.buffer) + " frame " +
           std::to_string(c.frame) + " window " + std::to_string(c.window) + " wavelet " +
           std::to_string(c.wavelet) + (c.rate == Rate::control ? " control rate" : " audio rate");
}

// Each frame is a whole number of steps long, a step being `block` samples at audio rate and one
// at control rate. The eighths used as hops below divide evenly too: 0.375 of 64 is 24, three
// blocks of 8. Both tests' position counters rely on this.
const Case cases[] = {
    {8, 64, 64, -1, 18, Rate::audio}, {8, 64, 64, 0, 0, Rate::audio}, {8, 128, 64, 1, 0, Rate::audio},
    {16, 256, 128, 1, 25, Rate::audio}, {8, 16, 8, 1, 18, Rate::control}, {8, 32, 16, 0, 0, Rate::control},
    {8, 16, 16, -1, 0, Rate::control},
};

} // namespace

// Runs a plain model of the overlap-add beside the unit and compares output, inverse frame and
// overlap. The model borrows the unit's own wavelet and window, so only the passes are under test,
// and reads them before the first step, so add_unit has to have set them up.
TEST(FramePasses, IdwtOverlapAddsEachFrameAsTheRuleSays) {
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c));
        World w({.block_size = c.block});
        w.buffers().allocate(0, c.buffer);
        Graph g(module(), w);
        const DwtSettings s{.window = c.window, .frame = static_cast<float>(c.frame), .wavelet = c.wavelet};
        const SignalId chain = g.add_signal(Rate::control);
        g.signal_data(chain)[0] = 0;
        const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::signal(chain), s), c.rate);
        IDWT *state = reinterpret_cast<IDWT *>(g.unit(idwt));
        const int per_block = c.rate == Rate::audio ? c.block : 1;
        const auto frame = static_cast<std::size_t>(c.frame);
        const auto transform = static_cast<std::size_t>(c.buffer);

        gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(transform);
        std::vector<float> overlap(frame, 0.0f), inverse(frame);
        std::vector<double> data(transform);
        int pos = 0;
        std::mt19937 random(7);
        // A gap of g puts the next frame g + 1 blocks later. For a frame of 64 in blocks of 8 that
        // is 1 to 10 blocks: frames may follow directly, or come after the overlap has run out and
        // two blocks of silence have passed.
        std::uniform_int_distribution<int> gap(0, c.frame / per_block + 1);
        int wait = 0; // blocks until the next frame; the first comes at once
        for (int block = 0; block < 400; ++block) {
            const bool arrives = wait-- == 0;
            if (arrives) wait = gap(random);
            float *coefficients = w.buffers().record(0).sample_data;
            if (arrives) {
                // Clean frames between special ones, so that a NaN does not
                // fill every later sample of the overlap.
                const std::vector<float> x = mixed_values(transform, random, block % 3 == 0 ? 2 : 0);
                std::copy(x.begin(), x.end(), coefficients);
                // GSL transforms in place and in double, so the model works on a copy and the
                // buffer still holds the coefficients when the unit steps.
                for (std::size_t i = 0; i < transform; ++i) data[i] = static_cast<double>(coefficients[i]);
                gsl_wavelet_transform_inverse(state->base.wavelet, data.data(), 1, transform, work);
                for (std::size_t i = 0; i < frame; ++i) {
                    // Narrowed to float before windowing: a product taken in double and rounded
                    // once could differ in the last bit.
                    inverse[i] = static_cast<float>(data[i]);
                    if (state->base.window) inverse[i] = inverse[i] * state->base.window[i];
                }
                // pos stops at the frame length, so kept is never negative. With 24 of 64 samples
                // played, 40 held ones move to the front and are added to inverse[0..39]; with all
                // 64 played nothing is kept and the frame is simply copied.
                const std::size_t played = static_cast<std::size_t>(pos), kept = frame - played;
                std::memmove(overlap.data(), overlap.data() + played, kept * sizeof(float));
                for (std::size_t i = 0; i < kept; ++i) overlap[i] = held_first_sum(overlap[i], inverse[i]);
                // Copied, not added to zero: 0.0f + -0.0f would lose the sign of a negative zero.
                for (std::size_t i = kept; i < frame; ++i) overlap[i] = inverse[i];
                pos = 0;
            }
            g.signal_data(chain)[0] = arrives ? 0.0f : -1.0f;
            g.step();
            std::vector<float> want(static_cast<std::size_t>(per_block), 0.0f);
            // Once the frame is played out, the expected output stays at zero until another
            // arrives. An arriving frame has reset pos, so its first samples are due in the same
            // block.
            if (pos < c.frame) {
                std::copy_n(overlap.begin() + pos, per_block, want.begin());
                pos += per_block;
            }
            const std::string at = "block " + std::to_string(block);
            expect_same_bits(g.output(idwt), want.data(), want.size(), "output, " + at);
            if (arrives) {
                expect_same_bits(state->inverse_frame, inverse.data(), frame, "inverse_frame, " + at);
                expect_same_bits(state->overlap_buffer, overlap.data(), frame, "overlap_buffer, " + at);
            }
            if (HasFatalFailure()) break;
        }
        gsl_wavelet_workspace_free(work);
        if (HasFatalFailure()) return;
    }
}

// The model collects the same input as the unit and, at each full hop, repeats windowing, padding,
// transform and shift in that order, before the unit steps.
TEST(FramePasses, DwtWindowsEachFrameAndShiftsTheCollectorAsTheRuleSays) {
    const float hops[] = {0.125f, 0.25f, 0.375f, 0.5f, 1.0f};
    for (const Case &c : cases) {
        for (const float hop_fraction : hops) {
            SCOPED_TRACE(describe(c) + " hop " + std::to_string(hop_fraction));
            World w({.block_size = c.block});
            w.buffers().allocate(0, c.buffer);
            Graph g(module(), w);
            const DwtSettings s{.hop = hop_fraction, .window = c.window, .frame = static_cast<float>(c.frame),
                                .wavelet = c.wavelet};
            const SignalId in = g.add_signal(c.rate);
            const UnitId dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(in)), Rate::audio);
            DWT *state = reinterpret_cast<DWT *>(g.unit(dwt));
            const DWTBase &b = state->base;
            // Follows the rate of the input, not of the unit, which runs at audio rate here in
            // every case.
            const int per_block = c.rate == Rate::audio ? c.block : 1;
            const auto frame = static_cast<std::size_t>(c.frame);
            const auto transform = static_cast<std::size_t>(c.buffer);

            gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(transform);
            std::vector<float> collector(frame, 0.0f);
            std::vector<double> data(transform);
            std::vector<float> coefficients(transform);
            int pos = 0;
            std::mt19937 random(11);
            for (int block = 0; block < 200; ++block) {
                const std::vector<float> x = mixed_values(static_cast<std::size_t>(per_block), random, 3);
                std::copy(x.begin(), x.end(), g.signal_data(in));
                // The first shift_size samples are kept from earlier hops, zeros at the start; new
                // input fills the hop behind them.
                std::copy(x.begin(), x.end(), collector.begin() + b.shift_size + pos);
                pos += per_block;
                const bool complete = pos == b.hop_size;
                if (complete) {
                    pos = 0;
                    // The product is rounded to float first and widened afterwards, which fixes
                    // the bits the transform starts from.
                    for (std::size_t i = 0; i < frame; ++i)
                        data[i] = static_cast<double>(b.window ? collector[i] * b.window[i] : collector[i]);
                    // data still holds the previous transform's results, so the part past the
                    // frame has to be cleared each time: indices 64 to 127 for a frame of 64 in a
                    // buffer of 128.
                    std::fill(data.begin() + c.frame, data.end(), 0.0);
                    gsl_wavelet_transform_forward(b.wavelet, data.data(), 1, transform, work);
                    for (std::size_t i = 0; i < transform; ++i) coefficients[i] = static_cast<float>(data[i]);
                    // Has to follow the windowing, which needs the samples this overwrites. At a
                    // hop of a quarter of 64, the last 48 samples move down by 16; the ranges
                    // overlap, hence memmove.
                    std::memmove(collector.data(), collector.data() + b.hop_size,
                                 static_cast<std::size_t>(b.shift_size) * sizeof(float));
                }
                g.step();
                const std::string at = "block " + std::to_string(block);
                // The output is the number of the buffer holding the frame, 0 here, in the block
                // that completes a hop, and -1 in the others.
                ASSERT_EQ(g.output(dwt)[0], complete ? 0.0f : -1.0f) << at;
                if (complete) {
                    expect_same_bits(w.buffers().record(0).sample_data, coefficients.data(), transform,
                                     "coefficients, " + at);
                    // Samples past shift_size are left out, since the next hop's input replaces
                    // them before they are used again.
                    expect_same_bits(state->frame_buffer, collector.data(), static_cast<std::size_t>(b.shift_size),
                                     "kept part of the collector, " + at);
                }
                if (HasFatalFailure()) break;
            }
            gsl_wavelet_workspace_free(work);
            if (HasFatalFailure()) return;
        }
    }
}
