/*
 * Builds and drives the graph that a validation run works on, and records what goes wrong in it. A
 * Rig makes the world first and the graph on top of it, so destroy() can drop the graph alone and
 * still ask the world's pool for blocks left over. Host buffers are reached by one running number,
 * which record() and on_store() split into a store and an index. AudioSource and fill_frame()
 * supply the data, step() runs a block, and fingerprint() and frame_finite() let the caller judge
 * the buffers afterwards.
 */
#include "rig.h"

#include "values.h"

#include "checks/alloc_counter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvane::validate {

// Counts each call as a failure, but keeps text only for the first fault of a kind in a
// configuration.
void Findings::fault(Kind kind, const Config &config, const std::string &what) {
    ++tally_.failures;
    switch (kind) {
    case Kind::allocation: break; // counted by the caller, per allocation
    case Kind::leak: break;       // counted by the caller, per block
    case Kind::non_finite: ++tally_.non_finite; break;
    default: break;
    }
    // A new configuration index clears the mask, so faults of one configuration must arrive before
    // those of the next.
    if (config.index != config_index_) {
        config_index_ = config.index;
        kinds_seen_ = 0;
    }
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    if (kinds_seen_ & bit) return;
    kinds_seen_ |= bit;
    if (problems_.size() < kept_problems) problems_.push_back(unit_ + ": " + what + " [" + config.describe() + "]");
}

float level_amplitude(Level level, float bound) {
    switch (level) {
    case Level::quiet: return 1e-3f;
    case Level::normal: return 1.0f;
    case Level::loud: return 1e6f;
    case Level::huge: return bound;
    // Just below the smallest normal float (about 1.18e-38), so even full-scale samples are
    // subnormal.
    case Level::subnormal: return 1e-38f;
    }
    return 1.0f;
}

// Seeds that follow each other give different shapes: 6 gives noise, 7 sine.
AudioSource::AudioSource(const Config &config, std::uint64_t seed, float bound)
    : shape_(static_cast<Shape>(seed % 6)), amplitude_(level_amplitude(config.level, bound)),
      hostile_(config.hostile), noise_(seed) {}

void AudioSource::fill(float *samples, int count) {
    // t_ runs on across calls, so a shape continues from block to block instead of restarting.
    for (int i = 0; i < count; ++i, ++t_) {
        float v = 0.0f;
        switch (shape_) {
        case Shape::noise: v = noise_.uniform(); break;
        case Shape::sine: v = static_cast<float>(std::sin(0.0123 * static_cast<double>(t_))); break;
        case Shape::impulses: v = t_ % 997 == 0 ? 1.0f : 0.0f; break;
        case Shape::silence: v = 0.0f; break;
        case Shape::steady: v = 1.0f; break;
        case Shape::decay:
            // Halves every 256 samples: through the subnormals and down to 0.
            v = noise_.uniform() * static_cast<float>(std::exp2(-static_cast<double>(t_ % 65536) / 256.0));
            break;
        }
        samples[i] = v * amplitude_;
    }
    // At most one sample per call is replaced. count must be above zero, as it is the divisor
    // here.
    if (hostile_ && noise_.one_in(16)) {
        const auto &values = hostile_values();
        samples[noise_.next() % static_cast<std::uint64_t>(count)] = values[noise_.next() % values.size()];
    }
}

Rig::Rig(const Module &module, const Config &config) {
    WorldOptions options;
    options.block_size = config.block_size;
    options.sample_rate = config.sample_rate;
    options.num_buffers = config.num_buffers + config.companion_buffers();
    options.verbosity = 0;
    // Room for the largest graph (two analyses, a resynthesis and a unit of
    // the buffer's size), so that only refusals on purpose happen.
    const std::size_t frame_bytes = static_cast<std::size_t>(std::max(config.buffer_size, 1024)) * 4;
    // With a 1024-sample buffer and one thread this is 4194304 + 4096 * 40 = 4358144 bytes; each
    // companion buffer adds another 40 frames.
    options.pool_bytes = (4u << 20) + frame_bytes * 40 * (1 + config.companion_buffers());
    world_ = std::make_unique<World>(options);
    graph_ = std::make_unique<Graph>(module, *world_,
                                     GraphOptions{config.local_count, config.local_limit, config.threads});
}

Rig::~Rig() { destroy(); }

int Rig::numbers() const {
    return static_cast<int>(world_->host()->num_buffers) + static_cast<int>(graph_->local_buffers().size());
}

// With 4 globals, number 5 is local record 1. Numbers outside the range give nullptr, which
// callers must expect.
SoundBuffer *Rig::record(int number) {
    const int globals_count = static_cast<int>(globals());
    if (number < 0 || number >= numbers()) return nullptr;
    if (number < globals_count) return &world_->buffers().record(static_cast<std::size_t>(number));
    return &graph_->local_buffers().record(static_cast<std::size_t>(number - globals_count));
}

namespace {
template <typename F> void on_store(Rig &rig, int number, F &&f) {
    const int globals_count = static_cast<int>(rig.globals());
    if (number < 0 || number >= rig.numbers()) return;
    if (number < globals_count)
        f(rig.world().buffers(), static_cast<std::size_t>(number));
    else
        f(rig.graph().local_buffers(), static_cast<std::size_t>(number - globals_count));
}
} // namespace

void Rig::allocate(int number, int frames) {
    on_store(*this, number, [&](BufferStore &s, std::size_t i) { s.allocate(i, frames); });
}
void Rig::resize(int number, int frames) {
    on_store(*this, number, [&](BufferStore &s, std::size_t i) { s.resize(i, frames); });
}
void Rig::remove(int number) {
    on_store(*this, number, [&](BufferStore &s, std::size_t i) { s.remove(i); });
}
void Rig::set_raw(int number, float *data, int count) {
    on_store(*this, number, [&](BufferStore &s, std::size_t i) { s.set_raw(i, data, count); });
}

int Rig::chain_target(float value) const {
    // Written as a negation so that NaN is turned away along with the negatives; -0.0f passes.
    if (!(value >= 0.0f)) return -1;
    // Saturates before the cast, since infinity or 1e30f does not fit the integer type. Fractions
    // are cut: 3.9 names buffer 3.
    const std::int64_t n = value >= 2147483648.0f ? INT32_MAX : static_cast<std::int64_t>(value);
    const auto globals_count = static_cast<std::int64_t>(world_->host()->num_buffers);
    if (n < globals_count) return static_cast<int>(n);
    const std::int64_t local = n - globals_count;
    // The count itself is included: with 4 globals and a count of 1, numbers 4 and 5 stand and 6
    // falls back to buffer 0.
    if (local <= graph_->host()->local_buffer_count) return static_cast<int>(n);
    return globals_count > 0 ? 0 : -1;
}

void Rig::fill_frame(int number, Noise &noise, float level, bool hostile) {
    SoundBuffer *b = record(number);
    // A removed buffer, or one with a count but no data, is left alone.
    if (!b || !b->sample_data || b->sample_count <= 0) return;
    const auto &values = hostile_values();
    for (int i = 0; i < b->sample_count; ++i) {
        // Coefficients fall off toward the fine levels, as a frame of audio's do.
        const float scale = i < 16 ? level : level * 0.25f;
        b->sample_data[i] = noise.uniform() * scale;
        if (hostile && noise.one_in(64)) b->sample_data[i] = values[noise.next() % values.size()];
    }
}

bool Rig::frame_finite(int number, float bound) {
    SoundBuffer *b = record(number);
    if (!b || !b->sample_data) return true;
    for (int i = 0; i < b->sample_count; ++i)
        if (!finite_and_bounded(b->sample_data[i], bound)) return false;
    return true;
}

std::uint64_t Rig::fingerprint() {
    std::uint64_t hash = 1469598103934665603ull;
    for (int number = 0; number < numbers(); ++number) {
        const SoundBuffer *b = record(number);
        // Address and count are hashed too, so storage that moved or changed size shows even with
        // equal samples.
        hash = (hash ^ reinterpret_cast<std::uintptr_t>(b->sample_data)) * 1099511628211ull;
        hash = (hash ^ static_cast<std::uint32_t>(b->sample_count)) * 1099511628211ull;
        if (!b->sample_data) continue;
        for (int i = 0; i < b->sample_count; ++i) {
            std::uint32_t bits;
            // Hashes the bit pattern, which tells -0.0f from 0.0f and one NaN from another.
            std::memcpy(&bits, &b->sample_data[i], sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }
    return hash;
}

// Counted on every thread: with workers, a unit may run on any of them.
std::uint64_t Rig::step() {
    const std::size_t before = checks::realtime_allocations();
    graph_->step();
    return checks::realtime_allocations() - before;
}

// Read what is needed from graph() before this call, as the graph is gone afterwards. A second
// call, such as the destructor's, finds nothing left to reset.
std::size_t Rig::destroy() {
    graph_.reset();
    return world_ ? world_->pool().live_blocks() : 0;
}

float draw_param(const ParamPlan &param, Noise &noise, bool hostile) {
    const std::uint64_t r = noise.next() % 100;
    // Maps [-1, 1) to [low, high): for a range of 2 to 10, a draw of 0 gives 6. Without edges, the
    // 25 percent meant for them go to draw_any().
    if (r < 55) return param.low + (param.high - param.low) * (noise.uniform() * 0.5f + 0.5f);
    if (r < 80 && !param.edges.empty()) return param.edges[noise.next() % param.edges.size()];
    return draw_any(noise, hostile);
}

float draw_any(Noise &noise, bool hostile) {
    const auto &values = hostile ? hostile_values() : hostile_finite_values();
    return values[noise.next() % values.size()];
}

} // namespace norvane::validate
