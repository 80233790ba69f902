// What the wavelet benchmarks share: the module, the wavelets and sizes they
// sweep, test signals, and a timer for single regions.
//
// Every figure is the time of one region (a transform call, a frame block, a
// unit's frame) measured with the steady clock, less the clock's own cost,
// and handed to Google Benchmark as manual time. Whatever a region needs
// beforehand (restoring a frame, running the blocks between two frames)
// happens outside it.
#pragma once

#include "engine/module.h"
#include "engine/world.h"

#include <gsl/gsl_wavelet.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

const norvane::Module &module();

struct Wavelet {
    const char *name;      // as the benchmarks and the report name it
    int kind;              // the units' wavelet kind input
    const gsl_wavelet_type *type;
    std::size_t member;
};

// Haar, Daubechies 4 and 20 and B-spline 2.2: the shortest filter, the
// common one, the longest orthogonal one, and a biorthogonal pair.
const std::vector<Wavelet> &wavelets();
const Wavelet &wavelet_named(const std::string &name);

// Transform sizes swept: every power of two from 64 to 65536.
const std::vector<int> &transform_sizes();

// Deterministic test audio: two partials, noise and a click every 4800
// samples, peak below 1. The same sample index always gives the same value.
float test_signal(std::uint64_t index);

// Ten seconds of test_signal at 48 kHz, computed once.
const std::vector<float> &test_audio();
constexpr int sample_rate = 48000;
constexpr int block_size = 64;

// GSL's wavelet record and workspace for `n` values, from the system heap
// (the floor is GSL used on its own, not through the units).
struct GslTransform {
    gsl_wavelet *wavelet;
    gsl_wavelet_workspace *work;
    GslTransform(const Wavelet &w, int n);
    ~GslTransform();
    GslTransform(const GslTransform &) = delete;
    GslTransform &operator=(const GslTransform &) = delete;
};

// The Hann window of `n` samples as DWT builds it (the angle step formed in
// single precision), so that frames windowed here match the units' own.
std::vector<float> hann_window(int n);

// The coefficients of the forward transform of the `n` samples of
// test_signal from `offset` on under the Hann window: a frame as DWT would
// leave it in its buffer.
std::vector<float> coefficient_frame(const Wavelet &wavelet, int n, std::uint64_t offset = 0);

// A world with one block size of 64 and a pool large enough for a few units
// of the largest size (the default pool is larger than any benchmark needs,
// and touching it would dominate the set-up of hundreds of benchmarks).
norvane::WorldOptions world_options();

// The median magnitude of a frame: thresholds set there keep half of it, the
// hardest case for any branch that depends on the comparison.
float median_magnitude(const std::vector<float> &frame);

using Clock = std::chrono::steady_clock;

// Seconds the clock itself adds to a timed region (the mean of many empty
// regions), measured once.
double clock_cost();

// Records one region's time as this iteration's manual time.
inline void record(benchmark::State &state, Clock::time_point begin, Clock::time_point end) {
    const double seconds = std::chrono::duration<double>(end - begin).count() - clock_cost();
    state.SetIterationTime(seconds > 0.0 ? seconds : 0.0);
}

// GSL alone on the frames a DWT -> IDWT chain transforms over `audio`
// (Daubechies 4, Hann windows): each frame collected and windowed as DWT
// does (outside the timed regions), then one forward and one inverse
// transform, timed.
class FloorPass {
public:
    // `audio` must outlive the pass.
    FloorPass(const std::vector<float> &audio, int frame_size, int hop);

    std::size_t frames() const { return audio_.size() / static_cast<std::size_t>(hop_); }

    // Seconds spent in the transforms over all frames of the audio.
    double run();

private:
    const std::vector<float> &audio_;
    int frame_size_;
    int hop_;
    GslTransform transform_;
    std::vector<float> window_;
    std::vector<double> data_;
};

// Registers `name` as a manually timed benchmark. Google Benchmark's rate
// counters divide by CPU time, which here includes the untimed preparation,
// so derived figures (time per coefficient, ratios) come from the report
// over the JSON output instead.
benchmark::internal::Benchmark *register_timed(const std::string &name, std::function<void(benchmark::State &)> run);

} // namespace bench
