// The soak: a long offline render through one graph that uses all thirteen
// units at once, with every parameter changed in every block. It proves
// that outputs stay finite and bounded, that the pool use stays constant
// once the lazy units have taken their memory, that no calculation function
// allocates from the system, and that nothing is left in the pool at the
// end.
//
//   audio A -> DWT(0) -> MagClip -> SoftThreshold -> MagAbove -> FilterScale
//              -> TimeWipe -> Mul(., B) -> Freeze -> Transient -> IDWT -> out A
//                                                 \-> Onset
//   audio B -> DWT(1) -> MagBelow -> IDWT -> out B
//                                 \-> ModulusSum, and chain B of the Mul
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace norvane {
class Graph;
class Module;
} // namespace norvane

namespace norvane::validate {

struct SoakOptions {
    std::string module_path;
    double minutes = 60;        // of audio
    std::uint64_t seed = 1;
    int block_size = 64;
    double sample_rate = 48000;
    int frame_size = 1024;
    float output_bound = 1000;  // outputs above this in magnitude count as a fault
};

struct SoakResult {
    double audio_seconds = 0;
    double wall_seconds = 0;
    std::uint64_t blocks = 0;
    std::uint64_t frames = 0;          // frames analysed by the first DWT
    std::uint64_t onsets = 0;
    float peak_output = 0;             // largest output magnitude
    std::uint64_t non_finite = 0;      // blocks with a non-finite output
    std::uint64_t over_bound = 0;      // blocks with an output beyond the bound
    std::uint64_t realtime_allocations = 0;
    std::size_t steady_pool_blocks = 0; // pool blocks in use once the lazy units are set up
    std::size_t steady_pool_bytes = 0;
    std::uint64_t pool_changes = 0;    // blocks after that in which the pool use differed
    std::size_t leaked_blocks = 0;     // pool blocks live after the graph was destroyed
    std::vector<std::string> left_out; // kinds the module registers that the soak's graph lacks
    bool passed() const;
};

// The kinds `module` registers, in registration order, of which `graph`
// has no unit: a unit added to the module must join the soak too.
std::vector<std::string> kinds_left_out(const Module &module, const Graph &graph);

// `progress` is called once per minute of audio with the result so far.
SoakResult run_soak(const SoakOptions &options, const std::function<void(const SoakResult &)> &progress = {});
void print_soak(const SoakOptions &options, const SoakResult &result, std::ostream &out);

} // namespace norvane::validate
