// libFuzzer target: the bytes choose a world, a graph of the module's units,
// their parameters, the input signal and what the host does to the buffers
// between blocks. Built with AddressSanitizer and UndefinedBehaviorSanitizer
// (the module too), so any stray read or write, any undefined operation
// ends the run with a report. On top of that it stops on what the
// sanitizers cannot see: pool memory not returned, a chain value that breaks
// the protocol, and a non-finite output where every input was tame.
//
// Layout of the input, as consumed (all through FuzzedDataProvider):
//   world: block size, buffer size, global buffer count, local buffers
//   DWT set-up: hop, window, frame size, wavelet kind (A, and B for WT_Mul)
//   up to six processors, each: kind, chain source, parameters
//   the ends: IDWT, WT_Onset, WT_ModulusSum
//   then per block: audio, parameter changes, buffer changes, chain values,
//   a pool allocation to refuse
// Before each unit's construction, too, one of the pool's next allocations
// may be refused.
#include "engine/graph.h"
#include "engine/messages.h"
#include "fuzz/fuzz_module.h"
#include "engine/world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace norvane;

namespace {

const Module *module = nullptr;
// NORVANE_FUZZ_TRACE set: print the graph and what each block does, to see
// what a crashing input builds.
bool tracing = false;

#define trace(...)                                                                                                     \
    do {                                                                                                               \
        if (tracing) std::fprintf(stderr, __VA_ARGS__);                                                                \
    } while (0)

[[noreturn]] void fault(const char *what, float value) {
    std::fprintf(stderr, "fuzz_graph: %s (%g)\n", what, static_cast<double>(value));
    std::abort();
}

// A value for an input: usually a tame one from a range, sometimes any
// float at all (which turns the finiteness check off for this input).
class Values {
public:
    explicit Values(FuzzedDataProvider &data) : data_(data) {}
    float draw(float low, float high) {
        if (data_.ConsumeIntegralInRange<int>(0, 7) == 0) {
            const float v = data_.ConsumeFloatingPoint<float>();
            if (!(std::isfinite(v) && std::fabs(v) <= 4.0f)) tame_ = false;
            return v;
        }
        return data_.ConsumeFloatingPointInRange<float>(low, high);
    }
    template <std::size_t N> float pick(const std::array<float, N> &values) {
        return values[data_.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
    }
    bool tame() const { return tame_; }

private:
    FuzzedDataProvider &data_;
    bool tame_ = true;
};

struct Kind {
    const char *name;
    int chains;
    std::array<std::pair<float, float>, 3> ranges;
    int params;
};

const std::array<Kind, 11> processors{{
    {"WT_MagAbove", 1, {{{0, 1}, {0, 8}, {}}}, 2},
    {"WT_MagBelow", 1, {{{0, 2}, {0, 8}, {}}}, 2},
    {"WT_MagClip", 1, {{{0, 1}, {0, 8}, {}}}, 2},
    {"WT_SoftThreshold", 1, {{{-1, 1}, {-2, 8}, {}}}, 2},
    {"WT_FilterScale", 1, {{{-1.5f, 1.5f}, {}, {}}}, 1},
    {"WT_Mul", 2, {{{}, {}, {}}}, 0},
    {"WT_TimeWipe", 1, {{{-0.5f, 1.5f}, {}, {}}}, 1},
    {"WT_Freeze", 1, {{{-1, 1}, {-0.5f, 1.5f}, {}}}, 2},
    {"WT_Transient", 1, {{{0, 4}, {0, 1}, {-1, 2}}}, 3},
    {"WT_Onset", 1, {{{0, 1}, {-3, 10}, {0, 1}}}, 3},
    {"WT_ModulusSum", 1, {{{}, {}, {}}}, 0},
}};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Worlds are costly to make (the pool is reserved and cleared), so one is
// kept per block size and buffer count and reused; every input leaves its
// pool empty, which is checked.
World &world_for(int block, std::uint32_t buffers) {
    static std::map<std::pair<int, std::uint32_t>, std::unique_ptr<World>> worlds;
    auto &w = worlds[{block, buffers}];
    if (!w) {
        WorldOptions o;
        o.block_size = block;
        o.num_buffers = buffers;
        o.pool_bytes = 4u << 20;
        w = std::make_unique<World>(o);
    }
    return *w;
}

// A unit's kind and the first sample of each input, as it was constructed.
void trace_unit(Graph &g, UnitId id) {
    if (!tracing) return;
    const UnitHeader *h = g.unit(id);
    std::fprintf(stderr, "unit %zu %s:", id.index, g.kind_of(id).name.c_str());
    for (std::uint32_t i = 0; i < h->num_inputs; ++i) std::fprintf(stderr, " %g", static_cast<double>(h->input_samples[i][0]));
    std::fprintf(stderr, "\n");
}

struct Placed {
    UnitId id;
    const Kind *kind; // nullptr for DWT / IDWT
    bool chain_out;   // passes a chain value on
    std::optional<UnitId> chain_in, chain_in_b;
    std::optional<SignalId> host_chain;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    module = &fuzz_module();
    tracing = std::getenv("NORVANE_FUZZ_TRACE") != nullptr;
    set_message_sink([](std::string_view text) { trace("  message: %.*s", static_cast<int>(text.size()), text.data()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    Values values(data);
    const int block = 8 << data.ConsumeIntegralInRange<int>(0, 7);
    const int buffer_size = data.ConsumeBool() ? 1 << data.ConsumeIntegralInRange<int>(3, 12)
                                               : data.ConsumeIntegralInRange<int>(0, 4100);
    const auto globals = data.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    World &world = world_for(block, globals);
    for (std::uint32_t n = 0; n < globals; ++n)
        world.buffers().allocate(n, n < 2 ? buffer_size : data.ConsumeIntegralInRange<int>(0, 1100));
    GraphOptions go;
    go.local_buffer_count = data.ConsumeIntegralInRange<int>(0, 3);
    go.local_buffer_limit = data.ConsumeIntegralInRange<int>(0, 3);
    std::vector<Placed> placed;
    std::size_t muls = 0;
    {
        Graph g(*module, world, go);
        for (std::size_t l = 0; l < g.local_buffers().size(); ++l)
            g.local_buffers().allocate(l, data.ConsumeBool() ? buffer_size : data.ConsumeIntegralInRange<int>(0, 300));
        const Rate audio_rate = data.ConsumeBool() ? Rate::audio : Rate::control;
        const SignalId audio = g.add_signal(audio_rate);
        const SignalId audio_b = g.add_signal(audio_rate);
        const float hop = values.pick(std::array<float, 6>{1, 0.5f, 0.25f, 0.125f, 0.3f, 0});
        const float window = values.pick(std::array<float, 4>{-1, 0, 1, 2});
        const float frame = data.ConsumeBool() ? 0.0f : static_cast<float>(8 << data.ConsumeIntegralInRange<int>(0, 9));
        const float wavelet = static_cast<float>(data.ConsumeIntegralInRange<int>(-1, 42));
        // Now and then one of the next allocations is refused.
        auto maybe_refuse = [&] {
            if (data.ConsumeIntegralInRange<int>(0, 5) == 0)
                world.pool().fail_nth(data.ConsumeIntegralInRange<std::size_t>(1, 8));
            else
                world.pool().clear_failures();
        };
        auto dwt = [&](float buffer, SignalId in) {
            maybe_refuse();
            return g.add_unit("DWT",
                              {Wire::constant(buffer), Wire::signal(in), Wire::constant(data.ConsumeBool() ? hop : values.draw(0, 1)),
                               Wire::constant(window), Wire::constant(values.draw(-1, 1)), Wire::constant(frame),
                               Wire::constant(wavelet)},
                              Rate::audio);
        };
        trace("block %d, buffer size %d, %u global buffers, local %d/%d\n", block, buffer_size, globals,
              go.local_buffer_count, go.local_buffer_limit);
        const UnitId dwt_a = dwt(data.ConsumeBool() ? 0.0f : values.draw(0, 8), audio);
        trace_unit(g, dwt_a);
        placed.push_back({dwt_a, nullptr, true, {}, {}, {}});
        std::optional<UnitId> dwt_b;
        if (data.ConsumeBool()) {
            dwt_b = dwt(data.ConsumeBool() ? 1.0f : values.draw(0, 8), audio_b);
            trace_unit(g, *dwt_b);
            placed.push_back({*dwt_b, nullptr, true, {}, {}, {}});
        }
        UnitId chain = dwt_a;
        const int count = data.ConsumeIntegralInRange<int>(0, 6);
        for (int i = 0; i < count; ++i) {
            const Kind &k = processors[data.ConsumeIntegralInRange<std::size_t>(0, processors.size() - 1)];
            const std::string name = k.name;
            Placed p{{}, &k, name != "WT_Onset" && name != "WT_ModulusSum", chain, {}, {}};
            std::vector<Wire> wires;
            // The chain comes from the last processor, or from the host.
            if (data.ConsumeIntegralInRange<int>(0, 5) == 0) {
                p.host_chain = g.add_signal(Rate::control);
                g.signal_data(*p.host_chain)[0] = values.draw(-1, 8);
                p.chain_in.reset();
                wires.push_back(Wire::signal(*p.host_chain));
            } else {
                wires.push_back(Wire::unit(chain));
            }
            if (k.chains == 2) {
                ++muls;
                const UnitId b = dwt_b && data.ConsumeBool() ? *dwt_b : placed[data.ConsumeIntegralInRange<std::size_t>(0, placed.size() - 1)].id;
                p.chain_in_b = b;
                wires.push_back(Wire::unit(b));
            }
            for (int j = 0; j < k.params; ++j) wires.push_back(Wire::constant(values.draw(k.ranges[j].first, k.ranges[j].second)));
            maybe_refuse();
            p.id = g.add_unit(k.name, wires, Rate::control);
            trace_unit(g, p.id);
            placed.push_back(p);
            if (p.chain_out) chain = p.id;
        }
        std::optional<UnitId> idwt;
        if (data.ConsumeBool()) {
            maybe_refuse();
            idwt = g.add_unit("IDWT",
                              {Wire::unit(chain), Wire::constant(data.ConsumeBool() ? window : values.draw(-1, 2)),
                               Wire::constant(data.ConsumeBool() ? frame : values.draw(0, 4096)),
                               Wire::constant(data.ConsumeBool() ? wavelet : values.draw(0, 42))},
                              data.ConsumeBool() ? Rate::audio : Rate::control);
            trace_unit(g, *idwt);
        }
        // WT_Mul squares magnitudes when both its chains name one buffer: two
        // of them on fresh frames stay finite, but a chain the host plays
        // names the same frame block after block, and repeated products of a
        // frame grow without bound by definition.
        bool host_chains = false;
        for (const Placed &p : placed) host_chains = host_chains || p.host_chain.has_value();
        const bool finite_due_graph = muls <= 2 && (muls == 0 || !host_chains);

        const int blocks = data.ConsumeIntegralInRange<int>(1, 400);
        const int samples = audio_rate == Rate::audio ? block : 1;
        std::uint64_t t = 0;
        for (int b = 0; b < blocks && data.remaining_bytes() > 0; ++b) {
            const int shape = data.ConsumeIntegralInRange<int>(0, 3);
            const float level = values.draw(-1, 1);
            for (SignalId s : {audio, audio_b}) {
                float *in = g.signal_data(s);
                for (int i = 0; i < samples; ++i, ++t) {
                    switch (shape) {
                    case 0: in[i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(t))); break;
                    case 1: in[i] = level; break;
                    case 2: in[i] = t % 61 == 0 ? level : 0.0f; break;
                    default: in[i] = level * std::exp2(-static_cast<float>(t % 4000) / 40.0f); break;
                    }
                }
            }
            // Between blocks: a parameter, a host chain value, a buffer.
            switch (data.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: {
                Placed &p = placed[data.ConsumeIntegralInRange<std::size_t>(0, placed.size() - 1)];
                if (p.kind && p.kind->params > 0) {
                    const int j = data.ConsumeIntegralInRange<int>(0, p.kind->params - 1);
                    g.set_constant(p.id, static_cast<std::uint32_t>(p.kind->chains + j),
                                   values.draw(p.kind->ranges[static_cast<std::size_t>(j)].first,
                                               p.kind->ranges[static_cast<std::size_t>(j)].second));
                }
                break;
            }
            case 1:
                for (Placed &p : placed)
                    if (p.host_chain) g.signal_data(*p.host_chain)[0] = values.draw(-1, 8);
                break;
            case 2: {
                const auto n = data.ConsumeIntegralInRange<std::uint32_t>(0, globals + 3);
                BufferStore &store = n < globals ? world.buffers() : g.local_buffers();
                const std::size_t index = n < globals ? n : (n - globals) % store.size();
                switch (data.ConsumeIntegralInRange<int>(0, 4)) {
                case 0: store.remove(index); trace("remove buffer %u\n", n); break;
                case 1: store.allocate(index, buffer_size); break;
                case 2: store.resize(index, data.ConsumeIntegralInRange<int>(0, 5000)); break;
                case 3: store.set_raw(index, nullptr, data.ConsumeIntegralInRange<int>(0, 5000)); break;
                default: store.allocate(index, data.ConsumeIntegralInRange<int>(0, 5000)); break;
                }
                break;
            }
            case 3: maybe_refuse(); break;
            default: break;
            }
            g.step();
            if (tracing) {
                std::fprintf(stderr, "block %d (%s):", b, values.tame() ? "tame" : "wild");
                for (const Placed &p : placed) std::fprintf(stderr, " %g", static_cast<double>(g.output(p.id)[0]));
                std::fprintf(stderr, "\n");
            }

            const bool finite_due = finite_due_graph && values.tame();
            for (const Placed &p : placed) {
                const float out = g.output(p.id)[0];
                if (!p.kind) {
                    if (!(out == -1.0f || (out >= 0.0f && out == std::floor(out)))) fault("DWT chain value", out);
                    continue;
                }
                if (p.chain_out) {
                    float in = p.host_chain ? g.signal_data(*p.host_chain)[0] : g.output(*p.chain_in)[0];
                    if (p.chain_in_b && !(g.output(*p.chain_in_b)[0] >= 0.0f)) in = -1.0f;
                    const bool ok = in >= 0.0f ? same_bits(out, in) : same_bits(out, -1.0f);
                    if (!ok) fault("chain value not passed on", out);
                } else if (finite_due && !std::isfinite(out)) {
                    fault("detector output not finite", out);
                }
            }
            if (idwt && finite_due) {
                const float *out = g.output(*idwt);
                for (int i = 0; i < g.output_length(*idwt); ++i)
                    if (!std::isfinite(out[i])) fault("audio output not finite", out[i]);
            }
        }
    }
    world.pool().clear_failures();
    if (world.pool().live_blocks() != 0) fault("pool blocks left after the graph was destroyed", static_cast<float>(world.pool().live_blocks()));
    return 0;
}
