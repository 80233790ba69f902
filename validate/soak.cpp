/*
 * Renders synthetic audio offline through one fixed graph, block by block, and counts faults
 * instead of stopping at the first. run_soak builds the world, the graph and a table of wandering
 * parameters; each block then writes the inputs, sets the parameters, steps the graph and inspects
 * the outputs and the pool. The counts gather in a single SoakResult, which the progress callback
 * sees while it grows, SoakResult::passed turns into a verdict and print_soak writes out. The leak
 * count is read last, once the graph is gone.
 */
#include "soak.h"

#include "rig.h"

#include "checks/alloc_counter.h"
#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"

#include <chrono>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace norvane::validate {

// A run of zero blocks fails, since it has shown nothing, and so does a clean run whose graph
// lacks a registered kind.
bool SoakResult::passed() const {
    return non_finite == 0 && over_bound == 0 && realtime_allocations == 0 && pool_changes == 0 && leaked_blocks == 0 &&
           blocks > 0 && left_out.empty();
}

// Kinds are matched by name, so several units of one kind count once. The answer holds for the
// graph as it stands, so call this after the last add_unit.
std::vector<std::string> kinds_left_out(const Module &module, const Graph &graph) {
    std::set<std::string> used;
    for (std::size_t i = 0; i < graph.unit_count(); ++i) used.insert(graph.kind_of(UnitId{i}).name);
    std::vector<std::string> missing;
    for (const UnitKind &kind : module.kinds())
        if (!used.count(kind.name)) missing.push_back(kind.name);
    return missing;
}

namespace {

// A parameter that wanders through its range, a new value every block.
struct Wander {
    // value must start within low and high; step then keeps it there.
    float low, high, value;
    void step(Noise &noise) {
        // One step moves by at most 2% of the range, so a single reflection below is enough to
        // bring the value back inside.
        value += (high - low) * 0.02f * noise.uniform();
        if (value < low) value = low + (low - value);
        // Overshoot is mirrored, not clamped, so the value does not stick at an edge: with high 1,
        // a step to 1.01 becomes 0.99.
        if (value > high) value = high - (value - high);
    }
};

// Program material for the two inputs: partials, noise bursts, silences
// and long decays, so the soak passes through everything from loud
// transients to the subnormal tail of a fade.
class Material {
public:
    explicit Material(std::uint64_t seed) : noise_(seed) {}
    float next() {
        // Sections are counted in samples, not by the configured rate; the pattern of eight
        // repeats after 384000 samples.
        const std::uint64_t section = t_ / 48000 % 8; // one-second sections
        double v = 0;
        const double t = static_cast<double>(t_);
        switch (section) {
        case 0: case 1: v = 0.5 * std::sin(0.031 * t) + 0.3 * std::sin(0.0071 * t); break;
        // Full-level noise for the first 600 of every 12000 samples, four bursts a section, over a
        // floor of 0.05.
        case 2: v = noise_.uniform() * (t_ % 12000 < 600 ? 1.0 : 0.05); break;
        case 3: v = 0; break;
        // The level halves every 600 samples across both sections, which start at a multiple of
        // 96000. It falls below the smallest normal float, 2^-126, after 75600 samples and ends
        // near 2^-160, where the cast to float gives zero.
        case 4: case 5: v = std::sin(0.05 * t) * std::exp2(-static_cast<double>(t_ % 96000) / 600.0); break;
        default: v = 0.8 * noise_.uniform() * std::sin(0.002 * t); break;
        }
        ++t_;
        return static_cast<float>(v);
    }

private:
    Noise noise_;
    std::uint64_t t_ = 0;
};

} // namespace

SoakResult run_soak(const SoakOptions &o, const std::function<void(const SoakResult &)> &progress) {
    SoakResult r;
    const auto module = Module::open(o.module_path);
    WorldOptions wo;
    wo.block_size = o.block_size;
    wo.sample_rate = o.sample_rate;
    wo.num_buffers = 2;
    wo.pool_bytes = 8u << 20;
    // Declared before the graph, so it outlives the graph on every way out, exceptions included.
    World world(wo);
    world.buffers().allocate(0, o.frame_size);
    world.buffers().allocate(1, o.frame_size);
    auto graph = std::make_unique<Graph>(*module, world);
    Graph &g = *graph;
    Noise noise(o.seed);
    const auto frame = static_cast<float>(o.frame_size);
    const auto wavelet_a = static_cast<float>(o.seed % 42);
    // The offset of 18 keeps the two chains on different numbers: seed 1 gives 1 and 19, seed 30
    // gives 30 and 6. Each IDWT below gets the same number as the DWT of its chain.
    const auto wavelet_b = static_cast<float>((o.seed + 18) % 42);

    const SignalId in_a = g.add_signal(Rate::audio);
    const SignalId in_b = g.add_signal(Rate::audio);
    auto c = [](float v) { return Wire::constant(v); };
    auto u = [](UnitId id) { return Wire::unit(id); };
    const UnitId dwt_a =
        g.add_unit("DWT", {c(0), Wire::signal(in_a), c(0.25f), c(1), c(0), c(frame), c(wavelet_a)}, Rate::audio);
    const UnitId dwt_b =
        g.add_unit("DWT", {c(1), Wire::signal(in_b), c(0.25f), c(1), c(0), c(frame), c(wavelet_b)}, Rate::audio);
    const UnitId below = g.add_unit("WT_MagBelow", {u(dwt_b), c(2), c(0)}, Rate::control);
    const UnitId clip = g.add_unit("WT_MagClip", {u(dwt_a), c(0.5f), c(0)}, Rate::control);
    const UnitId soft = g.add_unit("WT_SoftThreshold", {u(clip), c(0.01f), c(1)}, Rate::control);
    const UnitId above = g.add_unit("WT_MagAbove", {u(soft), c(0.01f), c(1)}, Rate::control);
    const UnitId filter = g.add_unit("WT_FilterScale", {u(above), c(0.1f)}, Rate::control);
    const UnitId wipe = g.add_unit("WT_TimeWipe", {u(filter), c(0.1f)}, Rate::control);
    // Chain A goes in first because the join passes its first input on; chain B also continues
    // separately to its own IDWT.
    const UnitId mul = g.add_unit("WT_Mul", {u(wipe), u(below)}, Rate::control);
    const UnitId freeze = g.add_unit("WT_Freeze", {u(mul), c(0), c(0.5f)}, Rate::control);
    const UnitId onset = g.add_unit("WT_Onset", {u(freeze), c(0.01f), c(2), c(0)}, Rate::control);
    const UnitId transient = g.add_unit("WT_Transient", {u(freeze), c(0.5f), c(0.05f), c(0)}, Rate::control);
    const UnitId sum = g.add_unit("WT_ModulusSum", {u(below)}, Rate::control);
    const UnitId idwt_a = g.add_unit("IDWT", {u(transient), c(1), c(frame), c(wavelet_a)}, Rate::audio);
    const UnitId idwt_b = g.add_unit("IDWT", {u(below), c(1), c(frame), c(wavelet_b)}, Rate::audio);
    // Taken here because the graph is now complete.
    r.left_out = kinds_left_out(*module, g);

    // (unit, input, range): every parameter of every WT_ unit.
    struct Param {
        UnitId unit;
        std::uint32_t input;
        Wander wander;
    };
    // The starting values equal the constants given to add_unit above. Order matters: the onset
    // count in the loop reads entry 14, input 3 of onset, by its index, so an entry inserted
    // before it must change that index.
    std::vector<Param> params = {
        {below, 1, {0.5f, 4.0f, 2.0f}},      {below, 2, {0.0f, 4.0f, 0.0f}},
        {clip, 1, {0.05f, 1.0f, 0.5f}},      {clip, 2, {0.0f, 8.0f, 0.0f}},
        {soft, 1, {0.0f, 0.05f, 0.01f}},     {soft, 2, {0.0f, 2.0f, 1.0f}},
        {above, 1, {0.0f, 0.05f, 0.01f}},    {above, 2, {0.0f, 2.0f, 1.0f}},
        {filter, 1, {-0.4f, 0.4f, 0.1f}},    {wipe, 1, {0.0f, 0.3f, 0.1f}},
        {freeze, 1, {-1.0f, 1.0f, 0.0f}},    {freeze, 2, {0.0f, 1.0f, 0.5f}},
        {onset, 1, {0.0f, 0.05f, 0.01f}},    {onset, 2, {0.0f, 8.0f, 2.0f}},
        {onset, 3, {0.0f, 1.0f, 0.0f}},      {transient, 1, {0.0f, 1.0f, 0.5f}},
        {transient, 2, {0.0f, 0.2f, 0.05f}}, {transient, 3, {-0.2f, 0.6f, 0.0f}},
    };

    Material material_a(o.seed), material_b(o.seed + 1);
    // Fractions of a block are dropped; the defaults give 60 * 60 * 48000 / 64 = 2700000 blocks.
    const auto total_blocks =
        static_cast<std::uint64_t>(o.minutes * 60.0 * o.sample_rate / static_cast<double>(o.block_size));
    const auto blocks_per_minute = static_cast<std::uint64_t>(60.0 * o.sample_rate / o.block_size);
    // The lazy units take their memory on the first frame; after two whole
    // frames the pool use must not move again.
    const std::uint64_t settled = static_cast<std::uint64_t>(2 * o.frame_size / o.block_size) + 1;
    RtPool &pool = world.pool();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t block = 0; block < total_blocks; ++block) {
        float *a = g.signal_data(in_a);
        float *b = g.signal_data(in_b);
        for (int i = 0; i < o.block_size; ++i) {
            a[i] = material_a.next();
            b[i] = material_b.next();
        }
        for (Param &p : params) {
            p.wander.step(noise);
            g.set_constant(p.unit, p.input, p.wander.value);
        }
        // Read directly around the step, so that allocations by the set-up or the progress
        // callback are not counted.
        const std::size_t before = checks::thread_realtime_allocations();
        g.step();
        r.realtime_allocations += checks::thread_realtime_allocations() - before;
        ++r.blocks;

        // A negative chain value means no frame in this block.
        if (g.output(dwt_a)[0] >= 0.0f) ++r.frames;
        if (params[14].wander.value <= 0.5f && g.output(onset)[0] == 1.0f) ++r.onsets;
        // The flags cover the whole block, so a block counts once however many of its samples are
        // bad.
        bool finite = std::isfinite(g.output(onset)[0]) && std::isfinite(g.output(sum)[0]);
        bool bounded = true;
        for (UnitId out : {idwt_a, idwt_b}) {
            const float *s = g.output(out);
            for (int i = 0; i < o.block_size; ++i) {
                const float m = std::fabs(s[i]);
                finite = finite && std::isfinite(s[i]);
                // A NaN fails this comparison, so its block counts as over the bound as well as
                // non-finite. It never becomes the peak, but an infinity does.
                bounded = bounded && m <= o.output_bound;
                if (m > r.peak_output) r.peak_output = m;
            }
        }
        if (!finite) ++r.non_finite;
        if (!bounded) ++r.over_bound;
        // With a frame of 1024 and blocks of 64, settled is 33, so the baseline is read after the
        // 34th block. A shorter run leaves it at zero and counts no changes.
        if (block == settled) {
            r.steady_pool_blocks = pool.live_blocks();
            r.steady_pool_bytes = pool.live_bytes();
        } else if (block > settled &&
                   (pool.live_blocks() != r.steady_pool_blocks || pool.live_bytes() != r.steady_pool_bytes)) {
            ++r.pool_changes;
        }
        // An empty callback is skipped. The times are refreshed first so that the callback sees
        // current figures.
        if (progress && (block + 1) % blocks_per_minute == 0) {
            r.audio_seconds = static_cast<double>(r.blocks) * o.block_size / o.sample_rate;
            r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            progress(r);
        }
    }
    // Computed again because the run may end between two progress calls.
    r.audio_seconds = static_cast<double>(r.blocks) * o.block_size / o.sample_rate;
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The units must be destroyed before the pool is read, or the memory they still hold would
    // count as leaked.
    graph.reset();
    r.leaked_blocks = pool.live_blocks();
    return r;
}

// The speed is audio time over wall time, so 600 s rendered in 20 s prints 30; a wall time of zero
// prints 0 instead of dividing.
void print_soak(const SoakOptions &o, const SoakResult &r, std::ostream &out) {
    out << "soak: " << r.audio_seconds / 60.0 << " min of audio (" << r.blocks << " blocks of " << o.block_size
        << " at " << o.sample_rate << " Hz, frame " << o.frame_size << ") in " << r.wall_seconds << " s ("
        << (r.wall_seconds > 0 ? r.audio_seconds / r.wall_seconds : 0.0) << " x real time)\n"
        << "  frames " << r.frames << ", onsets " << r.onsets << ", peak output " << r.peak_output << " (bound "
        << o.output_bound << ")\n"
        << "  non-finite blocks " << r.non_finite << ", blocks over the bound " << r.over_bound
        << ", system allocations on the audio thread " << r.realtime_allocations << "\n"
        << "  pool in use once set up: " << r.steady_pool_blocks << " blocks, " << r.steady_pool_bytes
        << " bytes; blocks in which it changed afterwards: " << r.pool_changes << "\n"
        << "  pool blocks left after the graph was destroyed: " << r.leaked_blocks << "\n";
    if (!r.left_out.empty()) {
        out << "  units the module registers that the soak does not run:";
        for (const std::string &name : r.left_out) out << ' ' << name;
        out << "\n";
    }
    out << (r.passed() ? "PASS" : "FAIL") << "\n";
}

} // namespace norvane::validate
