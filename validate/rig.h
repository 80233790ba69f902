// The validator's side of one graph: the world and graph it builds for a
// configuration, the host buffers it owns, the signals it plays and the
// checks it makes after each block.
#pragma once

#include "config.h"
#include "unit_plans.h"
#include "validate.h"

#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane::validate {

// A fast generator for samples and coefficients (xorshift64*).
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed | 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    float uniform() { return static_cast<float>(next() >> 40) * (2.0f / 16777216.0f) - 1.0f; } // [-1, 1)
    bool one_in(std::uint64_t n) { return next() % n == 0; }

private:
    std::uint64_t state_;
};

// Faults found while validating one unit, each with its configuration.
class Findings {
public:
    Findings(std::string unit, Tally &tally) : unit_(std::move(unit)), tally_(tally) {}
    enum class Kind { allocation, leak, non_finite, chain, refusal, outcome };
    void fault(Kind kind, const Config &config, const std::string &what);
    Tally &tally() { return tally_; }
    std::vector<std::string> take_problems() { return std::move(problems_); }
    std::vector<std::string> &problems() { return problems_; }

    // Kept per unit: the first fault of each kind in each configuration,
    // up to this many.
    static constexpr std::size_t kept_problems = 12;

private:
    std::string unit_;
    Tally &tally_;
    std::vector<std::string> problems_;
    std::uint64_t config_index_ = UINT64_MAX;
    unsigned kinds_seen_ = 0;
};

// The audio a DWT is fed: a shape at a level, possibly with hostile samples.
class AudioSource {
public:
    AudioSource(const Config &config, std::uint64_t seed, float bound);
    void fill(float *samples, int count);

private:
    enum class Shape { noise, sine, impulses, silence, steady, decay };
    Shape shape_;
    float amplitude_;
    bool hostile_;
    Noise noise_;
    std::uint64_t t_ = 0;
};

// Host buffer numbers as the chain uses them: globals first, then the
// graph's local buffers.
class Rig {
public:
    Rig(const Module &module, const Config &config);
    ~Rig();

    World &world() { return *world_; }
    Graph &graph() { return *graph_; }
    std::uint32_t globals() const { return world_->host()->num_buffers; }
    int numbers() const; // global records plus local records
    SoundBuffer *record(int number);
    void allocate(int number, int frames);
    void resize(int number, int frames);
    void remove(int number);
    void set_raw(int number, float *data, int count);

    // The buffer a chain value names in a per-block lookup, following the
    // chain protocol (globals, then locals up to the graph's local buffer
    // count, else buffer 0); -1 for no frame or no buffer.
    int chain_target(float chain_value) const;

    // Fills a buffer's data with coefficients at `level` (hostile values
    // mixed in when `hostile`).
    void fill_frame(int number, Noise &noise, float level, bool hostile);
    // True when every coefficient of the buffer is finite and within `bound`.
    bool frame_finite(int number, float bound);
    std::uint64_t fingerprint();

    // Runs one block; returns the system allocations made inside it.
    std::uint64_t step();

    // Destroys the graph and returns the pool blocks still live.
    std::size_t destroy();

private:
    std::unique_ptr<World> world_;
    std::unique_ptr<Graph> graph_;
};

float level_amplitude(Level level, float bound);

// A value for a unit parameter: mostly from its usual range, sometimes an
// edge, sometimes hostile (only finite, bounded ones unless `hostile`).
float draw_param(const ParamPlan &param, Noise &noise, bool hostile);
// Any value at all, for inputs whose changes must have no effect.
float draw_any(Noise &noise, bool hostile);

} // namespace norvane::validate
