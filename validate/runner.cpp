/*
 * Runs one configuration of a unit and reports what broke. run_configuration() sends it to the
 * exhaustion sweep, to PipelineRun, where real DWT and IDWT units surround the unit, or to
 * HostFedRun, where the validator writes the frames and chain values itself. Both classes build a
 * graph on a Rig of their own, then for each block set the inputs, step the graph and check
 * outputs and buffers, and at the end destroy the graph and look for leaks. Their draws come from
 * generators seeded by the configuration, so the order of the draws is part of what a seed
 * reproduces. The check functions at the end serve both.
 */
#include "runner.h"

#include "values.h"

#include "engine/messages.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace norvane::validate {

namespace {

using Kind = Findings::Kind;

// Compares bits, not values: 0.0f and -0.0f differ, and a NaN matches itself.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string block_text(std::uint64_t block) { return " in block " + std::to_string(block); }

// A set-up counts as refused when the captured text contains "error", so the capture must be alive
// during add_unit() and cover that one unit alone.
bool refused(const MessageCapture &capture) { return capture.text().find("error") != std::string::npos; }

// Blocks for about four frames after the first, within a cap.
std::uint64_t pipeline_blocks(const Config &c) {
    // At control rate a block brings one sample, so the same frame takes many more blocks.
    const int spc = c.audio_rate ? c.block_size : 1;
    // A frame size of 0, NaN or outside 8 to the buffer size is counted as the whole buffer.
    const double frame = c.frame >= 8.0f && c.frame <= static_cast<float>(c.buffer_size) ? c.frame : c.buffer_size;
    // The hop is taken as at least one block and a non-finite one as 1, so a hop of 1e-6 or NaN
    // still gives a usable length.
    const double hop = std::max(static_cast<double>(c.block_size), (std::isfinite(c.hop) ? std::fabs(c.hop) : 1.0) * frame);
    const double samples = frame + 4.0 * std::min(hop, frame);
    // Block 64, frame 1024 and hop 0.5 at audio rate give 1024 + 4 * 512 = 3072 samples, or 52
    // blocks; at control rate it is 3076. The upper clamp bounds the longest runs.
    return static_cast<std::uint64_t>(std::clamp(samples / spc + 4.0, 16.0, 40000.0));
}

// The DWT / IDWT set-up inputs, each as the configuration gives them.
std::vector<Wire> dwt_wires(const Config &c, float buffer, Wire audio, float junk) {
    // The order here fixes the input numbers 0 to 6 that one_block() later uses to change
    // constants. Input 4 takes the junk value.
    return {Wire::constant(buffer), audio,
            Wire::constant(c.hop),   Wire::constant(c.window),
            Wire::constant(junk),    Wire::constant(c.frame),
            Wire::constant(c.wavelet)};
}

// Now and then the IDWT is set up unlike its DWT: another window, frame
// size or wavelet. Whatever it reads must still be handled.
Config resynthesis_settings(const Config &c, Noise &noise) {
    Config r = c;
    if (noise.one_in(5)) r.window = static_cast<float>(static_cast<int>(noise.next() % 3) - 1);
    if (noise.one_in(5)) r.wavelet = static_cast<float>(noise.next() % 42);
    // Halves only from 16 up, so the smaller frame is still at least 8; NaN fails the comparison
    // and is kept.
    if (noise.one_in(6) && c.frame >= 16.0f) r.frame = c.frame / 2.0f;
    return r;
}

// Damages or restores a buffer between blocks. size is the buffer's usual size, not its present
// one, so halving and doubling do not pile up: 1024 becomes 512 or 2048 however often it is hit.
// Three of the seven draws allocate the usual size, which brings a removed buffer back.
void change_buffer(Rig &rig, int number, int size, Noise &noise, Tally &tally) {
    ++tally.inputs;
    switch (noise.next() % 7) {
    case 0: rig.remove(number); break;
    case 1: rig.allocate(number, size); break; // the same size at a new address
    case 2: rig.resize(number, size / 2); break;
    case 3: rig.resize(number, size * 2); break;
    case 4: rig.set_raw(number, nullptr, size); break; // a count without data
    default: rig.allocate(number, size); break;        // back to normal
    }
}

// The unit under test in a real chain: one DWT on buffer 0, a second on buffer 1 for a join, and
// an IDWT behind units that pass the chain on. What the unit should output is worked out from what
// the DWTs put out in the same block.
class PipelineRun {
public:
    PipelineRun(const RunContext &context, const Config &config, Findings &findings)
        : ctx_(context), c_(config), f_(findings), noise_(config.seed), rig_(context.module, config),
          bound_(context.plan.role == Role::join ? product_bound : finite_bound),
          source_a_(config, config.seed + 1, bound_), source_b_(config, config.seed + 2, bound_) {}

    void run() {
        // build() comes first because the companions take their audio from the signal it creates.
        build();
        add_companions();
        const std::uint64_t blocks = pipeline_blocks(c_);
        for (std::uint64_t block = 0; block < blocks; ++block) {
            // The clock is read only once in 64 blocks, first at block 63, so a run can overshoot
            // the deadline by up to that many.
            if (block % 64 == 63 && Clock::now() > ctx_.deadline) break;
            one_block(block);
        }
        // Must be read before destroy(), which drops the graph.
        f_.tally().blocks += rig_.graph().blocks_run();
        if (unit_refused_) ++f_.tally().refused;
        check_leaks(rig_.destroy(), c_, f_);
    }

private:
    void build() {
        Graph &g = rig_.graph();
        const Role role = ctx_.plan.role;
        // Buffers 0 and 1 must both exist as globals here; make_config() gives at least two
        // whenever the feed is a pipeline.
        rig_.allocate(0, c_.buffer_size);
        // One time in six the second buffer is twice the first, so that a join meets frames in
        // buffers of unequal size.
        const bool same_size = !noise_.one_in(6);
        rig_.allocate(1, same_size ? c_.buffer_size : c_.buffer_size * 2);
        const Rate rate = c_.audio_rate ? Rate::audio : Rate::control;
        audio_a_ = g.add_signal(rate);
        audio_b_ = g.add_signal(rate);
        {
            // The braces end this capture before the next unit is added, so a later message cannot
            // be taken for a refusal of this DWT.
            MessageCapture capture;
            dwt_a_ = g.add_unit("DWT", dwt_wires(c_, 0.0f, Wire::signal(audio_a_), draw_any(noise_, c_.hostile)),
                                Rate::audio);
            dwt_a_refused_ = refused(capture);
        }
        f_.tally().inputs += 7;
        UnitId chain = dwt_a_;
        // For the analysis role the DWT is itself the unit under test, and nothing follows it.
        if (role == Role::analysis) {
            unit_ = dwt_a_;
            unit_refused_ = dwt_a_refused_;
            return;
        }
        if (role == Role::join) {
            MessageCapture capture;
            dwt_b_ = g.add_unit("DWT", dwt_wires(c_, 1.0f, Wire::signal(audio_b_), 0.0f), Rate::audio);
            dwt_b_refused_ = refused(capture);
            f_.tally().inputs += 7;
        }
        if (role != Role::resynthesis) {
            std::vector<Wire> wires{Wire::unit(dwt_a_)};
            if (role == Role::join) wires.push_back(Wire::unit(*dwt_b_));
            // Parameters follow the chain inputs in plan order; one_block() relies on this when it
            // computes an input number.
            for (const ParamPlan &p : ctx_.plan.params) wires.push_back(Wire::constant(draw_param(p, noise_, c_.hostile)));
            unit_ = g.add_unit(ctx_.plan.name, wires, Rate::control);
            f_.tally().inputs += wires.size();
            chain = unit_;
        }
        // A detector's output is a measurement and not a chain value, so no IDWT can follow it.
        if (role == Role::detector) return;
        // Only the IDWT sees these altered settings; the DWT was built from the configuration
        // itself.
        const Config r = resynthesis_settings(c_, noise_);
        MessageCapture capture;
        idwt_ = g.add_unit("IDWT",
                           {Wire::unit(chain), Wire::constant(r.window), Wire::constant(r.frame),
                            Wire::constant(r.wavelet)},
                           rate);
        idwt_refused_ = refused(capture);
        f_.tally().inputs += 4;
        // For this role the IDWT is the unit under test, so its refusal is the one that goes into
        // the tally.
        if (role == Role::resynthesis) {
            unit_ = *idwt_;
            unit_refused_ = *idwt_refused_;
        }
    }

    // With threads, chains of the same unit on buffers of their own, past
    // the configuration's: independent parts that the workers run while the
    // unit under test runs on another thread, taking pool memory and
    // printing at the same time. Their settings come from a noise of their
    // own, so the configuration itself is the same as on one thread.
    void add_companions() {
        if (c_.companion_buffers() == 0) return;
        Graph &g = rig_.graph();
        // A separate generator leaves noise_ where it was, so the draws for the unit under test do
        // not depend on the number of threads.
        Noise noise(c_.seed ^ 0xC0FFEEull);
        // Block sizes of 2048 and 4096 occur, and the frame must not be shorter than a block.
        const int size = std::max(1024, c_.block_size);
        const auto frame = static_cast<float>(size);
        const Role role = ctx_.plan.role;
        for (std::uint32_t k = 0; k < c_.companion_buffers(); ++k) {
            // With num_buffers 4 and 3 threads the companions use buffers 4 and 5, which the Rig
            // constructor reserved on top of the configuration's own.
            const auto buffer = static_cast<int>(c_.num_buffers + k);
            rig_.allocate(buffer, size);
            const UnitId dwt = g.add_unit("DWT",
                                          {Wire::constant(static_cast<float>(buffer)), Wire::signal(audio_a_),
                                           Wire::constant(0.5f), Wire::constant(0), Wire::constant(0),
                                           Wire::constant(frame), Wire::constant(0)},
                                          Rate::audio);
            UnitId chain = dwt;
            // A join gets only the DWT and IDWT pair, as it would need a second chain. For
            // analysis and resynthesis that pair already contains the unit.
            if (role == Role::chain || role == Role::detector) {
                std::vector<Wire> wires{Wire::unit(dwt)};
                for (const ParamPlan &p : ctx_.plan.params) wires.push_back(Wire::constant(draw_param(p, noise, false)));
                const UnitId unit = g.add_unit(ctx_.plan.name, wires, Rate::control);
                // Behind a detector the IDWT stays wired to the DWT, whose chain value it needs.
                if (role == Role::chain) chain = unit;
            }
            // The companions' outputs are not examined. Trouble they cause shows in the allocation
            // count, the leak check or the results of the unit under test.
            g.add_unit("IDWT", {Wire::unit(chain), Wire::constant(0), Wire::constant(frame), Wire::constant(0)},
                       Rate::audio);
        }
    }

    // Inputs, constants and buffers are changed before the step and judged after it, so that
    // check_block() sees the outcome of exactly this block.
    void one_block(std::uint64_t block) {
        Graph &g = rig_.graph();
        const int samples = c_.audio_rate ? c_.block_size : 1;
        source_a_.fill(g.signal_data(audio_a_), samples);
        source_b_.fill(g.signal_data(audio_b_), samples);
        const Role role = ctx_.plan.role;
        if (role != Role::analysis && role != Role::resynthesis) {
            // Skips the chain inputs, so that parameter i lands on input first + i, as wired in
            // build().
            const int first = chain_inputs(ctx_.plan);
            for (std::size_t i = 0; i < ctx_.plan.params.size(); ++i) {
                if (!noise_.one_in(8)) continue;
                g.set_constant(unit_, static_cast<std::uint32_t>(first + i),
                               draw_param(ctx_.plan.params[i], noise_, c_.hostile));
                ++f_.tally().inputs;
            }
        }
        if (noise_.one_in(32)) {
            // Changes to the set-up inputs after construction must have no effect.
            static constexpr std::array<std::uint32_t, 6> dwt_inputs{0, 2, 3, 4, 5, 6};
            // Input 1 is missing from the table because it carries the audio signal and is no
            // constant.
            g.set_constant(dwt_a_, dwt_inputs[noise_.next() % dwt_inputs.size()], draw_any(noise_, c_.hostile));
            ++f_.tally().inputs;
            if (idwt_) {
                // Draws input 1, 2 or 3: window, frame or wavelet. Input 0 is the chain and must
                // stay connected.
                g.set_constant(*idwt_, static_cast<std::uint32_t>(1 + noise_.next() % 3), draw_any(noise_, c_.hostile));
                ++f_.tally().inputs;
            }
        }
        // Only buffer 0 is disturbed; a join's second buffer keeps its storage for the whole run.
        if (c_.host_changes && noise_.one_in(48)) change_buffer(rig_, 0, c_.buffer_size, noise_, f_.tally());

        check_allocations(rig_.step(), c_, f_, block);
        check_block(block);
    }

    void check_block(std::uint64_t block) {
        Graph &g = rig_.graph();
        // Hostile configurations may feed NaN or infinity, so non-finite results prove nothing
        // there.
        const bool finite_due = !c_.hostile;
        const float a = g.output(dwt_a_)[0];
        // This DWT writes buffer 0, so its output is 0 when a frame is ready and -1 otherwise. A
        // refused one may only give -1.
        const bool a_ok = dwt_a_refused_ ? same_bits(a, -1.0f) : (same_bits(a, -1.0f) || same_bits(a, 0.0f));
        if (!a_ok) f_.fault(Kind::outcome, c_, "DWT output " + std::to_string(a) + block_text(block));
        float b = -1.0f;
        if (dwt_b_) b = g.output(*dwt_b_)[0];

        const Role role = ctx_.plan.role;
        if (role == Role::chain || role == Role::join) {
            // A join has a frame only when both chains do, and then passes on the first: 0 and 1
            // give 0, while 0 and -1 give -1.
            const float in = role == Role::join ? (a >= 0.0f && b >= 0.0f ? a : -1.0f) : a;
            const float out = g.output(unit_)[0];
            if (!chain_output_ok(in, out))
                f_.fault(Kind::chain, c_,
                         "chain value " + std::to_string(out) + " for input " + std::to_string(in) + block_text(block));
        }
        if (role == Role::detector && finite_due && !std::isfinite(g.output(unit_)[0]))
            f_.fault(Kind::non_finite, c_, "output " + std::to_string(g.output(unit_)[0]) + block_text(block));
        if (idwt_) {
            const float *out = g.output(*idwt_);
            const int n = g.output_length(*idwt_);
            for (int i = 0; i < n; ++i) {
                // Silence means exact zeros. A NaN also compares unequal to zero and is caught
                // here, even in a hostile configuration.
                if (*idwt_refused_ && out[i] != 0.0f) {
                    f_.fault(Kind::refusal, c_, "refused IDWT not silent" + block_text(block));
                    // One bad sample is enough, so a block adds at most one fault from this loop.
                    break;
                }
                if (finite_due && !std::isfinite(out[i])) {
                    f_.fault(Kind::non_finite, c_,
                             "audio output " + std::to_string(out[i]) + " at sample " + std::to_string(i) +
                                 block_text(block));
                    break;
                }
            }
        }
        // Looks at the frame after the whole chain has run, and only in blocks where the DWT
        // announced one. FLT_MAX as the bound admits any finite value.
        if (finite_due && a >= 0.0f && !rig_.frame_finite(0, FLT_MAX))
            f_.fault(Kind::non_finite, c_, "coefficient frame not finite" + block_text(block));
    }

    const RunContext &ctx_;
    const Config &c_;
    Findings &f_;
    Noise noise_;
    Rig rig_;
    // Must stay declared before the two sources: members are initialised in declaration order, and
    // both sources take this bound.
    float bound_;
    AudioSource source_a_, source_b_;
    SignalId audio_a_{}, audio_b_{};
    UnitId dwt_a_{}, unit_{};
    // Empty when the role has no such unit; the checks test for that before reading an output.
    std::optional<UnitId> dwt_b_, idwt_;
    bool dwt_a_refused_ = false, dwt_b_refused_ = false, unit_refused_ = false;
    std::optional<bool> idwt_refused_;
};

// The validator plays the chain: it picks the chain values, writes frames
// into the buffers they name and changes the buffers between blocks.
class HostFedRun {
public:
    // level_ is computed from bound_, so bound_ has to be declared first.
    HostFedRun(const RunContext &context, const Config &config, Findings &findings)
        : ctx_(context), c_(config), f_(findings), noise_(config.seed), rig_(context.module, config),
          bound_(context.plan.role == Role::join ? product_bound : finite_bound),
          level_(level_amplitude(config.level, bound_)) {}

    void run() {
        build();
        // Between 48 and 159 blocks.
        const std::uint64_t blocks = 48 + noise_.next() % 112;
        for (std::uint64_t block = 0; block < blocks; ++block) {
            if (block % 32 == 31 && Clock::now() > ctx_.deadline) break;
            one_block(block);
        }
        f_.tally().blocks += rig_.graph().blocks_run();
        if (refused_) ++f_.tally().refused;
        check_leaks(rig_.destroy(), c_, f_);
    }

private:
    void build() {
        const int numbers = rig_.numbers();
        const auto globals = static_cast<int>(rig_.globals());
        // The unit's buffer: mostly a global one, sometimes a local one.
        main_ = globals > 0 && !noise_.one_in(4) ? static_cast<int>(noise_.next() % static_cast<std::uint64_t>(globals))
                                                  : globals + static_cast<int>(noise_.next() % static_cast<std::uint64_t>(numbers - globals));
        // Remembers the usual size of each buffer, also of those left without storage, so that
        // change_buffer() can give them some later.
        sizes_.assign(static_cast<std::size_t>(numbers), 0);
        for (int n = 0; n < numbers; ++n) {
            // A mix of empty, tiny and odd sizes next to the unit's own: a buffer size of 1024
            // adds 513, which is no power of two.
            const std::array<int, 7> others{0, 4, 12, 16, c_.buffer_size, c_.buffer_size / 2 + 1, 1024};
            sizes_[static_cast<std::size_t>(n)] = n == main_ ? c_.buffer_size : others[noise_.next() % others.size()];
            if (n != main_ && noise_.one_in(5)) continue; // no storage
            rig_.allocate(n, sizes_[static_cast<std::size_t>(n)]);
            rig_.fill_frame(n, noise_, level_, c_.hostile);
        }
        // WT_Mul's second chain: a buffer of the same size as the first.
        second_ = main_;
        // The last match wins. If there is none, second_ stays equal to main_ and both chains name
        // the same buffer.
        for (int n = 0; n < numbers; ++n)
            if (n != main_ && rig_.record(n)->sample_data && sizes_[static_cast<std::size_t>(n)] == c_.buffer_size)
                second_ = n;

        Graph &g = rig_.graph();
        chain_a_ = g.add_signal(Rate::control);
        chain_b_ = g.add_signal(Rate::control);
        // Set before add_unit() so that the unit already finds a valid buffer number while it is
        // constructed.
        g.signal_data(chain_a_)[0] = static_cast<float>(main_);
        g.signal_data(chain_b_)[0] = static_cast<float>(second_);
        const Role role = ctx_.plan.role;
        std::vector<Wire> wires{Wire::signal(chain_a_)};
        if (role == Role::resynthesis) {
            wires.push_back(Wire::constant(c_.window));
            wires.push_back(Wire::constant(c_.frame));
            wires.push_back(Wire::constant(c_.wavelet));
            // Only the IDWT is checked for refusal; for the other units refused_ stays false.
            MessageCapture capture;
            unit_ = g.add_unit("IDWT", wires, c_.audio_rate ? Rate::audio : Rate::control);
            refused_ = refused(capture);
        } else {
            if (role == Role::join) wires.push_back(Wire::signal(chain_b_));
            for (const ParamPlan &p : ctx_.plan.params) wires.push_back(Wire::constant(draw_param(p, noise_, c_.hostile)));
            unit_ = g.add_unit(ctx_.plan.name, wires, Rate::control);
        }
        f_.tally().inputs += wires.size();
    }

    // Draws a chain value: 45 percent the usual buffer, 20 percent no frame, 15 percent some
    // existing buffer and the rest from the odd values.
    float draw_chain(int usual) {
        const std::uint64_t r = noise_.next() % 100;
        // The added 0.9 must not change the buffer: 3.9 still names buffer 3, yet the unit has to
        // pass on 3.9 and not 3.
        if (r < 45) return static_cast<float>(usual) + (noise_.one_in(3) ? 0.9f : 0.0f);
        if (r < 65) return -1.0f;
        if (r < 80) return static_cast<float>(noise_.next() % static_cast<std::uint64_t>(rig_.numbers()));
        // With 4 globals and a local_count of 2 this is 7, a number beyond the local buffers asked
        // for.
        const float past_locals = static_cast<float>(rig_.globals()) + static_cast<float>(c_.local_count) + 1.0f;
        // Among these, -0.0f and 1e-40f count as a frame in buffer 0, while -0.5f and NaN mean no
        // frame.
        const std::array<float, 12> odd{-0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                        2147483648.0f, -2147483648.0f, 1e9f, past_locals,
                                        static_cast<float>(rig_.globals()) + static_cast<float>(c_.local_limit), 1e-40f,
                                        FLT_MAX};
        return odd[noise_.next() % odd.size()];
    }

    void one_block(std::uint64_t block) {
        Graph &g = rig_.graph();
        const Role role = ctx_.plan.role;
        const float a = draw_chain(main_);
        const float b = role == Role::join ? draw_chain(second_) : -1.0f;
        g.signal_data(chain_a_)[0] = a;
        g.signal_data(chain_b_)[0] = b;
        f_.tally().inputs += role == Role::join ? 2 : 1;

        // The host changes a buffer before the frames are written, so that
        // every frame a unit sees in this block is fresh (storage that grows
        // keeps its old content).
        if (c_.host_changes && noise_.one_in(24)) {
            const int n = static_cast<int>(noise_.next() % static_cast<std::uint64_t>(rig_.numbers()));
            // Uses the recorded size, so a buffer resized earlier can return to what build() gave
            // it.
            change_buffer(rig_, n, sizes_[static_cast<std::size_t>(n)], noise_, f_.tally());
        }

        // Fresh frames in the buffers the chains name. WT_Mul always gets
        // fresh ones (its products grow without bound on the same frames);
        // the others now and then work on their own output again.
        const int target_a = role == Role::resynthesis ? (a >= 0.0f ? main_ : -1) : rig_.chain_target(a);
        // -1 stands for no target and is skipped below. The IDWT's target is main_ for any value
        // from 0 up, the buffer it was constructed on, whatever number the chain carries now.
        const int target_b = role == Role::join ? rig_.chain_target(b) : -1;
        for (int target : {target_a, target_b})
            if (target >= 0 && (role == Role::join || !noise_.one_in(4))) rig_.fill_frame(target, noise_, level_, c_.hostile);

        const int first = chain_inputs(ctx_.plan);
        for (std::size_t i = 0; i < ctx_.plan.params.size(); ++i) {
            if (!noise_.one_in(6)) continue;
            // These changes take effect in the coming step, as constants are set before it.
            g.set_constant(unit_, static_cast<std::uint32_t>(first + i), draw_param(ctx_.plan.params[i], noise_, c_.hostile));
            ++f_.tally().inputs;
        }

        // The units that never write a buffer, and any unit in a block
        // without a frame, must leave every buffer as it was.
        const bool frame = role == Role::join ? (a >= 0.0f && b >= 0.0f) : a >= 0.0f;
        const bool untouched_due = role == Role::resynthesis || role == Role::detector || !frame;
        std::optional<std::uint64_t> before;
        // Taken after the last write by the host, so that any difference after the step comes from
        // the graph. It reads the data of each buffer in full, hence only one eligible block in
        // four.
        if (untouched_due && noise_.one_in(4)) before = rig_.fingerprint();

        check_allocations(rig_.step(), c_, f_, block);

        const bool finite_due = !c_.hostile;
        const float out = g.output(unit_)[0];
        if (passes_chain(ctx_.plan)) {
            // Without a frame the expected input becomes -1, which also covers a join where only
            // one chain has a frame.
            const float in = frame ? a : -1.0f;
            if (!chain_output_ok(in, out))
                f_.fault(Kind::chain, c_,
                         "chain value " + std::to_string(out) + " for input " + std::to_string(in) + block_text(block));
        }
        if (role == Role::detector && finite_due && !std::isfinite(out))
            f_.fault(Kind::non_finite, c_, "output " + std::to_string(out) + block_text(block));
        if (role == Role::resynthesis) {
            const float *samples = g.output(unit_);
            // Stops at the first bad sample, so this loop adds at most one fault per block.
            for (int i = 0; i < g.output_length(unit_); ++i) {
                if (refused_ && samples[i] != 0.0f) {
                    f_.fault(Kind::refusal, c_, "refused IDWT not silent" + block_text(block));
                    break;
                }
                if (finite_due && !std::isfinite(samples[i])) {
                    f_.fault(Kind::non_finite, c_, "audio output " + std::to_string(samples[i]) + block_text(block));
                    break;
                }
            }
        }
        // Checks the buffers picked before the step, which is where the unit worked if it ran in
        // place.
        if (finite_due)
            for (int target : {target_a, target_b})
                if (target >= 0 && !rig_.frame_finite(target, FLT_MAX))
                    f_.fault(Kind::non_finite, c_,
                             "frame in buffer " + std::to_string(target) + " not finite" + block_text(block));
        // The fingerprint covers the buffers' addresses and sizes too, so this also catches
        // storage that was swapped, not just samples.
        if (before && *before != rig_.fingerprint())
            f_.fault(Kind::outcome, c_,
                     std::string(frame ? "changed a buffer it only reads" : "changed a buffer in a block without a frame") +
                         block_text(block));
    }

    const RunContext &ctx_;
    const Config &c_;
    Findings &f_;
    Noise noise_;
    Rig rig_;
    float bound_;
    float level_;
    // Buffer numbers in the rig's running count, so either may name a local buffer.
    int main_ = 0, second_ = 0;
    std::vector<int> sizes_;
    SignalId chain_a_{}, chain_b_{};
    UnitId unit_{};
    bool refused_ = false;
};

} // namespace

// The chain rule: a value from 0 up must come out bit for bit, fraction and sign of zero included,
// and anything else, NaN too, must come out as exactly -1.
bool chain_output_ok(float input, float output) {
    return input >= 0.0f ? same_bits(output, input) : same_bits(output, -1.0f);
}

void check_allocations(std::uint64_t made, const Config &config, Findings &findings, std::uint64_t block) {
    if (made == 0) return;
    // Adds the full count here because Findings::fault() leaves this tally to its caller and
    // counts one failure per call: 3 allocations in a block are 3 in this tally but one failure.
    findings.tally().realtime_allocations += made;
    findings.fault(Kind::allocation, config,
                   std::to_string(made) + " system allocation(s) inside a calculation function" + block_text(block));
}

// live is what Rig::destroy() returns, so the graph is already gone when this runs.
void check_leaks(std::size_t live, const Config &config, Findings &findings) {
    if (live == 0) return;
    findings.tally().leaked_blocks += live;
    findings.fault(Kind::leak, config, std::to_string(live) + " pool block(s) not returned after the graph was destroyed");
}

// The sweep takes precedence over the feed. When no pipeline is available, the unit falls back to
// being host-fed, except in the analysis role, where the DWT is the unit and needs audio rather
// than frames.
void run_configuration(const RunContext &context, const Config &config, Findings &findings) {
    if (config.exhaust) {
        run_exhaustion(context, config, findings);
    } else if (config.feed == Feed::pipeline && (context.have_pipeline || context.plan.role == Role::analysis)) {
        PipelineRun(context, config, findings).run();
    } else {
        HostFedRun(context, config, findings).run();
    }
    // Counted even if the deadline cut the run short.
    ++findings.tally().configurations;
}

} // namespace norvane::validate
