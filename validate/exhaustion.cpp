// Pool exhaustion. Each allocation point of a unit is made to fail in turn:
// the k-th rt_alloc of its construction, and of its first frame for the
// units that allocate lazily. The unit must then run and be destroyed
// without a crash and with the pool back to zero, and show the outcome it
// chose for a pool that cannot serve:
//
//   DWT, IDWT            the set-up is refused: DWT outputs -1 in every
//                        block and never touches its buffer; IDWT is silent
//   WT_Freeze, WT_Onset, the frame passes untouched (WT_Onset outputs 0)
//   WT_Transient         and the unit stays unset, so the next frame tries
//                        again
//   the other WT_ units  take no pool memory: they run on an empty pool
//                        as on a full one
#include "runner.h"

#include "values.h"

#include "engine/messages.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace norvane::validate {

namespace {

using Kind = Findings::Kind;

constexpr int frames_after = 4;

std::vector<Wire> param_wires(const UnitPlan &plan, Noise &noise) {
    std::vector<Wire> wires;
    for (const ParamPlan &p : plan.params) wires.push_back(Wire::constant(draw_param(p, noise, false)));
    return wires;
}

class Sweep {
public:
    Sweep(const RunContext &context, const Config &config, Findings &findings)
        : ctx_(context), c_(config), f_(findings) {}

    void run() {
        switch (ctx_.plan.role) {
        case Role::analysis: construction_sweep(); break;
        case Role::resynthesis: construction_sweep(); break;
        default:
            if (ctx_.plan.lazy)
                first_frame_sweep();
            else
                empty_pool_run();
        }
    }

private:
    // One rig with the unit under test, set up as a host-fed chain on
    // buffer 0 (or, for DWT, fed audio), the pool refusing as armed.
    struct Setup {
        std::unique_ptr<Rig> rig;
        SignalId signal{};
        UnitId unit{};
        std::size_t construction_allocs = 0;
        bool refused = false;
    };

    Setup build(std::optional<std::size_t> fail_at) {
        Setup s;
        s.rig = std::make_unique<Rig>(ctx_.module, c_);
        Rig &rig = *s.rig;
        rig.allocate(0, c_.buffer_size);
        Graph &g = rig.graph();
        Noise noise(c_.seed);
        const Role role = ctx_.plan.role;
        s.signal = g.add_signal(role == Role::analysis && c_.audio_rate ? Rate::audio : Rate::control);
        g.signal_data(s.signal)[0] = 0.0f; // buffer 0, at construction
        std::vector<Wire> wires;
        if (role == Role::analysis) {
            wires = {Wire::constant(0), Wire::signal(s.signal), Wire::constant(c_.hop), Wire::constant(c_.window),
                     Wire::constant(0), Wire::constant(c_.frame), Wire::constant(c_.wavelet)};
        } else if (role == Role::resynthesis) {
            wires = {Wire::signal(s.signal), Wire::constant(c_.window), Wire::constant(c_.frame),
                     Wire::constant(c_.wavelet)};
        } else {
            wires = {Wire::signal(s.signal)};
            if (role == Role::join) wires.push_back(Wire::signal(s.signal));
            for (const Wire &w : param_wires(ctx_.plan, noise)) wires.push_back(w);
        }
        RtPool &pool = rig.world().pool();
        const std::size_t calls = pool.alloc_calls();
        if (fail_at) pool.fail_nth(*fail_at);
        MessageCapture capture;
        const Rate rate = role == Role::resynthesis && c_.audio_rate ? Rate::audio : Rate::control;
        s.unit = g.add_unit(ctx_.plan.name, wires, role == Role::analysis ? Rate::audio : rate);
        pool.clear_failures();
        s.construction_allocs = pool.alloc_calls() - calls;
        s.refused = capture.text().find("error") != std::string::npos;
        f_.tally().inputs += wires.size();
        return s;
    }

    void finish(Setup &s) {
        f_.tally().blocks += s.rig->graph().blocks_run();
        check_leaks(s.rig->destroy(), c_, f_);
        ++f_.tally().pool_faults;
    }

    std::string point(std::size_t k) const { return "with pool allocation " + std::to_string(k) + " refused"; }

    void construction_sweep() {
        Setup dry = build(std::nullopt);
        const std::size_t points = dry.refused ? 0 : dry.construction_allocs;
        f_.tally().blocks += dry.rig->graph().blocks_run();
        check_leaks(dry.rig->destroy(), c_, f_);
        for (std::size_t k = 1; k <= points; ++k) {
            Setup s = build(k);
            if (!s.refused) f_.fault(Kind::outcome, c_, "set-up not refused " + point(k));
            run_refused(s, k);
            finish(s);
        }
    }

    void run_refused(Setup &s, std::size_t k) {
        Rig &rig = *s.rig;
        Graph &g = rig.graph();
        Noise noise(c_.seed + k);
        const bool analysis = ctx_.plan.role == Role::analysis;
        const int spc = analysis && c_.audio_rate ? c_.block_size : 1;
        const std::uint64_t blocks = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(c_.buffer_size) * 2 / static_cast<std::uint64_t>(spc) + 4, 4096);
        const std::uint64_t before = rig.fingerprint();
        for (std::uint64_t block = 0; block < blocks; ++block) {
            float *in = g.signal_data(s.signal);
            if (analysis) {
                for (int i = 0; i < spc; ++i) in[i] = noise.uniform();
            } else {
                in[0] = 0.0f;
                rig.fill_frame(0, noise, 1.0f, false);
            }
            check_allocations(rig.step(), c_, f_, block);
            const float *out = g.output(s.unit);
            bool ok = true;
            if (analysis) {
                ok = out[0] == -1.0f;
            } else {
                for (int i = 0; i < g.output_length(s.unit); ++i) ok = ok && out[i] == 0.0f;
            }
            if (!ok) {
                f_.fault(Kind::outcome, c_,
                         std::string(analysis ? "produced a frame " : "not silent ") + point(k) + " in block " +
                             std::to_string(block));
                break;
            }
        }
        if (analysis && rig.fingerprint() != before)
            f_.fault(Kind::outcome, c_, "wrote its buffer " + point(k));
    }

    // One frame block on buffer 0; returns the output and whether the
    // frame came through untouched.
    std::pair<float, bool> frame_block(Setup &s, Noise &noise, std::uint64_t block) {
        Rig &rig = *s.rig;
        rig.fill_frame(0, noise, 1.0f, false);
        const SoundBuffer *b = rig.record(0);
        std::vector<float> copy(b->sample_data, b->sample_data + b->sample_count);
        rig.graph().signal_data(s.signal)[0] = 0.0f;
        check_allocations(rig.step(), c_, f_, block);
        const float out = rig.graph().output(s.unit)[0];
        if (passes_chain(ctx_.plan) && !chain_output_ok(0.0f, out))
            f_.fault(Kind::chain, c_, "chain value " + std::to_string(out) + " for input 0");
        const bool untouched = copy.empty() || std::memcmp(copy.data(), b->sample_data, copy.size() * sizeof(float)) == 0;
        return {out, untouched};
    }

    void first_frame_sweep() {
        if (c_.buffer_size < 1) return;
        std::size_t points = 0;
        {
            Setup dry = build(std::nullopt);
            RtPool &pool = dry.rig->world().pool();
            const std::size_t calls = pool.alloc_calls();
            Noise noise(c_.seed);
            frame_block(dry, noise, 0);
            points = pool.alloc_calls() - calls;
            f_.tally().blocks += dry.rig->graph().blocks_run();
            check_leaks(dry.rig->destroy(), c_, f_);
        }
        // Each point refused once, and then every call from the first on.
        for (std::size_t k = 1; k <= points + 1; ++k) {
            const bool all = k == points + 1;
            Setup s = build(std::nullopt);
            Noise noise(c_.seed + k);
            RtPool &pool = s.rig->world().pool();
            if (all)
                pool.fail_from(1);
            else
                pool.fail_nth(k);
            const auto [out, untouched] = frame_block(s, noise, 0);
            const std::string what = all ? "with the pool refusing every allocation" : point(k);
            if (!all) pool.clear_failures();
            if (!untouched) f_.fault(Kind::outcome, c_, "changed the frame " + what);
            if (ctx_.plan.role == Role::detector && out != 0.0f)
                f_.fault(Kind::outcome, c_, "output " + std::to_string(out) + " " + what);
            for (int frame = 1; frame <= frames_after; ++frame) {
                const auto [later_out, later_untouched] = frame_block(s, noise, static_cast<std::uint64_t>(frame));
                if (all && !later_untouched) f_.fault(Kind::outcome, c_, "changed a frame " + what);
                if (ctx_.plan.role == Role::detector && !std::isfinite(later_out))
                    f_.fault(Kind::non_finite, c_, "output " + std::to_string(later_out) + " after " + what);
            }
            pool.clear_failures();
            finish(s);
        }
    }

    void empty_pool_run() {
        Setup s = build(std::nullopt);
        s.rig->world().pool().fail_from(1);
        Noise noise(c_.seed);
        for (int frame = 0; frame < frames_after; ++frame) frame_block(s, noise, static_cast<std::uint64_t>(frame));
        s.rig->world().pool().clear_failures();
        finish(s);
    }

    const RunContext &ctx_;
    const Config &c_;
    Findings &f_;
};

} // namespace

void run_exhaustion(const RunContext &context, const Config &config, Findings &findings) {
    Sweep(context, config, findings).run();
}

} // namespace norvane::validate
