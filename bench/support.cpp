/*
 * Supplies the benchmarks with repeatable input, GSL reference transforms and a clock correction.
 * Samples are computed from their index, windowed and transformed into coefficient frames, whose
 * median magnitude then serves as a threshold. FloorPass cuts audio into overlapping frames and
 * times GSL on them, taking the clock's cost off each region. The module, tables, test audio and
 * clock cost are function-local statics, built on first call, so benchmarks registered during
 * static initialisation can already use them and keep references into them.
 */
#include "support.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace bench {

const norvane::Module &module() {
    static const std::unique_ptr<norvane::Module> loaded = norvane::Module::open(NORVANE_MODULE_PATH);
    return *loaded;
}

const std::vector<Wavelet> &wavelets() {
    static const std::vector<Wavelet> all{
        {"haar", 18, gsl_wavelet_haar, 2},
        {"daub4", 0, gsl_wavelet_daubechies, 4},
        {"daub20", 8, gsl_wavelet_daubechies, 20},
        {"bspline202", 22, gsl_wavelet_bspline, 202},
    };
    return all;
}

const Wavelet &wavelet_named(const std::string &name) {
    // The comparison is of text, exact and case-sensitive; an unknown name throws rather than
    // falling back to another wavelet.
    for (const Wavelet &w : wavelets())
        if (name == w.name) return w;
    throw std::invalid_argument("no benchmark wavelet named " + name);
}

const std::vector<int> &transform_sizes() {
    static const std::vector<int> sizes = [] {
        std::vector<int> s;
        // Doubling from 64 to 65536 gives 11 sizes, all powers of two, as GSL's wavelet transform
        // requires.
        for (int n = 64; n <= 65536; n *= 2) s.push_back(n);
        return s;
    }();
    return sizes;
}

float test_signal(std::uint64_t index) {
    const double t = static_cast<double>(index) / sample_rate;
    // A hash of the index rather than a running generator, so that any
    // sample can be produced on its own.
    std::uint64_t h = index * 0x9E3779B97F4A7C15ull;
    // Multiplication carries only upward, so the shifts bring high bits back down. Index 0 stays 0
    // throughout, which makes its noise -0.5 and the sample 0.1 * -0.5 + 0.3 = 0.25.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // The shift keeps 53 bits, which a double holds exactly; dividing by 2^53 and subtracting a
    // half gives a value in [-0.5, 0.5).
    const double noise = static_cast<double>(h >> 11) / 9007199254740992.0 - 0.5;
    const double click = index % 4800 < 16 ? 0.3 : 0.0;
    return static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) +
                              0.1 * noise + click);
}

const std::vector<float> &test_audio() {
    static const std::vector<float> audio = [] {
        std::vector<float> a(10 * sample_rate);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = test_signal(i);
        return a;
    }();
    return audio;
}

GslTransform::GslTransform(const Wavelet &w, int n)
    : wavelet(gsl_wavelet_alloc(w.type, w.member)), work(gsl_wavelet_workspace_alloc(static_cast<std::size_t>(n))) {}

GslTransform::~GslTransform() {
    gsl_wavelet_workspace_free(work);
    gsl_wavelet_free(wavelet);
}

std::vector<float> hann_window(int n) {
    std::vector<float> window(static_cast<std::size_t>(n));
    // Dividing by n, not n - 1, makes the window periodic: n = 4 gives about 0, 0.5, 1, 0.5.
    const double step = static_cast<double>(6.2831855f / static_cast<float>(n));
    for (int i = 0; i < n; ++i) window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(i * step));
    return window;
}

std::vector<float> coefficient_frame(const Wavelet &wavelet, int n, std::uint64_t offset) {
    const auto size = static_cast<std::size_t>(n);
    const std::vector<float> window = hann_window(n);
    std::vector<double> data(size);
    // The product is formed in float and only then widened, as in FloorPass::run; widening first
    // would change the rounding.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<double>(test_signal(offset + i) * window[i]);
    const GslTransform t(wavelet, n);
    gsl_wavelet_transform_forward(t.wavelet, data.data(), 1, size, t.work);
    // The iterator pair builds a new vector, narrowing each double to float.
    return {data.begin(), data.end()};
}

float median_magnitude(const std::vector<float> &frame) {
    std::vector<float> magnitudes(frame.size());
    std::transform(frame.begin(), frame.end(), magnitudes.begin(), [](float x) { return std::fabs(x); });
    // For an even size this is the upper of the two middle values: magnitudes 1, 2, 3, 4 give
    // index 2, so 3. The frame must not be empty, since the result is dereferenced.
    auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    return *middle;
}

norvane::WorldOptions world_options() {
    norvane::WorldOptions options;
    options.block_size = block_size;
    options.sample_rate = sample_rate;
    options.pool_bytes = 16u << 20;
    return options;
}

FloorPass::FloorPass(const std::vector<float> &audio, int frame_size, int hop)
    : audio_(audio), frame_size_(frame_size), hop_(hop), transform_(wavelet_named("daub4"), frame_size),
      window_(hann_window(frame_size)), data_(static_cast<std::size_t>(frame_size)) {}

double FloorPass::run() {
    double seconds = 0.0;
    const auto n = static_cast<std::size_t>(frame_size_);
    // Frame 1 with size 1024 and hop 256 covers samples -768 to 255, so it holds 768 zeros and 256
    // samples; frame 4 is the first full one. Samples after the last whole hop are left out.
    for (std::size_t f = 1; f <= frames(); ++f) {
        // Frame f ends after f hops; before the signal begins it is zeros.
        const auto end = static_cast<std::ptrdiff_t>(f * static_cast<std::size_t>(hop_));
        for (int i = 0; i < frame_size_; ++i) {
            // Signed arithmetic is needed here, because the position is negative in the first
            // frames.
            const std::ptrdiff_t at = end - frame_size_ + i;
            const float x = at < 0 ? 0.0f : audio_[static_cast<std::size_t>(at)];
            data_[static_cast<std::size_t>(i)] = static_cast<double>(x * window_[static_cast<std::size_t>(i)]);
        }
        // Both transforms work in place and share one region, so the clock's cost comes off once
        // per frame. The frame is refilled beforehand because the previous pass overwrote it.
        const Clock::time_point begin = Clock::now();
        gsl_wavelet_transform_forward(transform_.wavelet, data_.data(), 1, n, transform_.work);
        gsl_wavelet_transform_inverse(transform_.wavelet, data_.data(), 1, n, transform_.work);
        const Clock::time_point finish = Clock::now();
        seconds += std::chrono::duration<double>(finish - begin).count() - clock_cost();
    }
    benchmark::DoNotOptimize(data_.data());
    return seconds;
}

double clock_cost() {
    static const double cost = [] {
        constexpr int regions = 200000;
        std::vector<double> spans(regions);
        // This calibration runs on the first call. The timing code here asks for the cost after
        // reading its end time, so the calibration never falls inside a region.
        for (double &span : spans) {
            const Clock::time_point a = Clock::now();
            const Clock::time_point b = Clock::now();
            span = std::chrono::duration<double>(b - a).count();
        }
        // The slowest 1 % are interruptions, not the clock.
        std::sort(spans.begin(), spans.end());
        double sum = 0.0;
        // Of 200000 sorted spans the lowest 198000 are averaged.
        const int kept = regions - regions / 100;
        for (int i = 0; i < kept; ++i) sum += spans[static_cast<std::size_t>(i)];
        return sum / kept;
    }();
    return cost;
}

benchmark::internal::Benchmark *register_timed(const std::string &name, std::function<void(benchmark::State &)> run) {
    // The lambda holds its own copy of run, which must outlive this call. With manual time, run
    // has to set a time in every iteration, as record does.
    return benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State &state) { run(state); })
        ->UseManualTime();
}

} // namespace bench
