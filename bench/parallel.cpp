// bench_parallel: how far the parallel engine carries the denoising chain
// (DWT -> WT_SoftThreshold -> IDWT, frame 1024, hop 1/4, Hann, Daubechies 4)
// when a graph holds many of them side by side, each on a buffer of its own.
//
//   bench_parallel capacity THREADS [SHARE [SECONDS [RUN [CONFIRM]]]]
//       the most chains whose every period of 256 frames at 48 kHz, over
//       SECONDS (default 10) of periods and then over CONFIRM (default 60,
//       as long as the live measurement) at the count found, is computed
//       within SHARE (default 0.8) of the period's duration. RUN (default 4, the whole period as
//       norvane live runs it) is the blocks handed out at once; 1 hands out
//       every block on its own.
//       Periods are paced as a server paces them (one every 5.33 ms), so
//       the workers sleep between periods and their wake-up counts, as it
//       does live. The calling thread and the workers ask for SCHED_FIFO
//       and go on without it when the system refuses.
//   bench_parallel render CHAINS THREADS [SECONDS [fifo|other [RUN]]]
//       seconds to compute SECONDS (default 10) of audio through CHAINS
//       chains offline, blocks back to back; with "fifo" every thread asks
//       for SCHED_FIFO, so that other work on the machine cannot take a
//       core from one of them in the middle of a block. RUN (default 64,
//       as norvane render) is the blocks handed out at once.
//   bench_parallel periods CHAINS THREADS [SECONDS [RUN]]
//       CHAINS chains paced as for capacity for SECONDS (default 60): the
//       mean, 99th and 99.9th percentile and peak share of the period, and
//       the periods longer than the period (each an xrun live).
//   bench_parallel graph CHAINS
//       the graph file of CHAINS chains on stdout, for `norvane live` and
//       `norvane render`.
//
// Figures go to stdout as "key value" lines; scripts/bench-parallel runs them
// all and writes the report. Nothing here asserts.
#include "support.h"

#include "engine/graph.h"
#include "engine/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int frame_size = 1024;
constexpr int period = 256;
constexpr int blocks_per_period = period / bench::block_size;
constexpr int realtime_priority = 10;

struct Chains {
    std::unique_ptr<World> world;
    std::unique_ptr<Graph> graph;
    SignalId input{};

    Chains(int chains, int threads, int run) {
        WorldOptions options;
        options.block_size = bench::block_size;
        options.sample_rate = bench::sample_rate;
        options.num_buffers = static_cast<std::uint32_t>(chains);
        // About 44 KiB of pool memory a chain, with room to spare.
        options.pool_bytes = static_cast<std::size_t>(chains) * (64u << 10) + (1u << 20);
        world = std::make_unique<World>(options);
        for (int c = 0; c < chains; ++c) world->buffers().allocate(static_cast<std::size_t>(c), frame_size);
        GraphOptions graph_options;
        graph_options.threads = threads;
        graph_options.run_blocks = run;
        graph = std::make_unique<Graph>(bench::module(), *world, graph_options);
        input = graph->add_signal(Rate::audio);
        const auto f = static_cast<float>(frame_size);
        for (int c = 0; c < chains; ++c) {
            const UnitId dwt = graph->add_unit("DWT",
                                               {Wire::constant(static_cast<float>(c)), Wire::signal(input),
                                                Wire::constant(0.25f), Wire::constant(1), Wire::constant(0),
                                                Wire::constant(f), Wire::constant(0)},
                                               Rate::audio);
            const UnitId soft = graph->add_unit(
                "WT_SoftThreshold", {Wire::unit(dwt), Wire::constant(0.05f), Wire::constant(1)}, Rate::control);
            graph->add_unit("IDWT", {Wire::unit(soft), Wire::constant(1), Wire::constant(f), Wire::constant(0)},
                            Rate::audio);
        }
    }

    // Blocks `first` to `first + count - 1`, one run of `count` blocks.
    void run(std::size_t first, int count) {
        const std::vector<float> &audio = bench::test_audio();
        const std::size_t blocks = audio.size() / bench::block_size;
        for (int b = 0; b < count; ++b) {
            const std::size_t index = first + static_cast<std::size_t>(b);
            const auto begin = audio.begin() + static_cast<std::ptrdiff_t>((index % blocks) * bench::block_size);
            std::copy_n(begin, bench::block_size, graph->signal_data(input, b));
        }
        graph->step(count);
    }
};

bool ask_realtime(pthread_t thread) {
    sched_param param{};
    param.sched_priority = realtime_priority;
    return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

struct PeriodShares {
    double peak = 0;
    double p99 = 0;
    double p999 = 0;
    double mean = 0;
    std::size_t over_period = 0; // periods longer than the period: xruns, live
};

// Runs `seconds` of periods, one every period's duration, and returns the
// share of the period each took (after a warm-up of half a second).
PeriodShares paced_periods(Chains &chains, double seconds) {
    const std::chrono::duration<double> period_time(static_cast<double>(period) / bench::sample_rate);
    const auto warm = static_cast<std::size_t>(0.5 / period_time.count());
    const auto count = static_cast<std::size_t>(seconds / period_time.count());
    std::vector<double> shares;
    shares.reserve(count);
    Clock::time_point next = Clock::now();
    std::size_t block = 0;
    for (std::size_t p = 0; p < warm + count; ++p) {
        std::this_thread::sleep_until(next);
        const Clock::time_point start = Clock::now();
        // As norvane live runs a period: in runs of up to run_blocks().
        for (int b = 0; b < blocks_per_period; b += chains.graph->run_blocks()) {
            const int n = std::min(chains.graph->run_blocks(), blocks_per_period - b);
            chains.run(block, n);
            block += static_cast<std::size_t>(n);
        }
        const std::chrono::duration<double> spent = Clock::now() - start;
        if (p >= warm) shares.push_back(spent / period_time);
        next += std::chrono::duration_cast<Clock::duration>(period_time);
        if (next < Clock::now()) next = Clock::now(); // an overrun: start again from now, as a server would
    }
    PeriodShares result;
    for (const double s : shares) {
        result.mean += s / static_cast<double>(shares.size());
        result.over_period += s > 1.0;
    }
    std::sort(shares.begin(), shares.end());
    result.peak = shares.back();
    result.p99 = shares[shares.size() * 99 / 100];
    result.p999 = shares[shares.size() * 999 / 1000];
    return result;
}

// A count fits when every period of a run of `seconds` is within the
// share: the peak, not a percentile, since one late period is an xrun live.
// No second try: a count that fits only when the machine is quiet does not
// fit.
bool fits(int chains, int threads, int run, double share, double seconds, PeriodShares &measured) {
    Chains graph(chains, threads, run);
    if (graph.graph->workers()) graph.graph->workers()->set_realtime_priority(realtime_priority);
    measured = paced_periods(graph, seconds);
    std::printf("trial chains %d threads %d run %d peak %.3f p99 %.3f mean %.3f\n", chains, threads,
                graph.graph->run_blocks(), measured.peak, measured.p99, measured.mean);
    std::fflush(stdout);
    return measured.peak <= share;
}

int capacity(int threads, double share, double seconds, int run, double confirm) {
    const bool realtime = ask_realtime(pthread_self());
    std::printf("realtime %s\n", realtime ? "yes" : "no");
    PeriodShares m;
    // Double until a count does not fit, then halve the gap.
    int good = 0, bad = 8;
    while (fits(bad, threads, run, share, seconds, m)) {
        good = bad;
        bad *= 2;
        if (bad > 8192) break;
    }
    while (bad - good > std::max(2, good / 25)) {
        const int middle = (good + bad) / 2;
        if (fits(middle, threads, run, share, seconds, m))
            good = middle;
        else
            bad = middle;
    }
    // Ten seconds of a count that fits may still miss a stall that a minute
    // live meets, so the count found must hold for `confirm` seconds too;
    // 4% fewer chains each time it does not.
    while (confirm > seconds && good > 8 && !fits(good, threads, run, share, confirm, m))
        good = good * 24 / 25;
    std::printf("capacity threads %d share %.2f seconds %.0f confirmed %.0f run %d chains %d\n", threads, share, seconds,
                confirm, run, good);
    return 0;
}

// One count for `seconds`: the spread of the periods' shares.
int periods(int chains, int threads, double seconds, int run) {
    const bool realtime = ask_realtime(pthread_self());
    Chains graph(chains, threads, run);
    if (graph.graph->workers()) graph.graph->workers()->set_realtime_priority(realtime_priority);
    const PeriodShares m = paced_periods(graph, seconds);
    std::printf("periods chains %d threads %d run %d realtime %s seconds %.0f mean %.3f p99 %.3f p999 %.3f peak %.3f "
                "over_period %zu\n",
                chains, threads, graph.graph->run_blocks(), realtime ? "yes" : "no", seconds, m.mean, m.p99, m.p999,
                m.peak, m.over_period);
    return 0;
}

int render(int chains, int threads, double seconds, bool fifo, int run) {
    // Asked before the graph starts its workers: they inherit it.
    const bool granted = fifo && ask_realtime(pthread_self());
    Chains graph(chains, threads, run);
    const auto blocks = static_cast<std::size_t>(seconds * bench::sample_rate / bench::block_size);
    // Runs of `run` blocks, as norvane render hands them out.
    const auto step = static_cast<std::size_t>(run);
    for (std::size_t b = 0; b < 200; b += step) graph.run(b, run); // caches and clocks settle
    const Clock::time_point start = Clock::now();
    for (std::size_t b = 0; b < blocks; b += step)
        graph.run(b, static_cast<int>(std::min(step, blocks - b)));
    const std::chrono::duration<double> spent = Clock::now() - start;
    std::printf("render chains %d threads %d run %d parts %zu sched %s audio_seconds %.1f seconds %.4f realtime %.1f\n",
                chains, graph.graph->threads(), run, graph.graph->part_count(), granted ? "fifo" : "other", seconds,
                spent.count(), seconds / spent.count());
    if (const WorkerPool *workers = graph.graph->workers()) {
        std::printf("tasks_taken");
        for (const std::uint64_t n : workers->tasks_taken()) std::printf(" %llu", static_cast<unsigned long long>(n));
        std::printf("\n");
    }
    return 0;
}

int graph_file(int chains) {
    std::printf("{\"block_size\": 64, \"buffers\": [");
    for (int c = 0; c < chains; ++c) std::printf("%s{\"frames\": %d}", c ? ", " : "", frame_size);
    std::printf("],\n \"units\": [\n");
    for (int c = 0; c < chains; ++c)
        std::printf("  {\"id\": \"a%d\", \"unit\": \"DWT\", \"inputs\": [%d, \"in:0\", 0.25, 1, 0, %d, 0]},\n"
                    "  {\"id\": \"t%d\", \"unit\": \"WT_SoftThreshold\", \"inputs\": [\"a%d\", 0.05, 1]},\n"
                    "  {\"id\": \"y%d\", \"unit\": \"IDWT\", \"inputs\": [\"t%d\", 1, %d, 0]}%s\n",
                    c, c, frame_size, c, c, c, c, frame_size, c + 1 < chains ? "," : "");
    std::printf(" ],\n \"outputs\": [\"y0\"]}\n");
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: bench_parallel capacity THREADS [SHARE [SECONDS [RUN [CONFIRM]]]] | "
                         "periods CHAINS THREADS [SECONDS [RUN]] | render CHAINS THREADS [SECONDS [fifo|other [RUN]]] | "
                         "graph CHAINS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string what = argv[1];
    if (what == "capacity")
        return capacity(std::atoi(argv[2]), argc > 3 ? std::atof(argv[3]) : 0.8, argc > 4 ? std::atof(argv[4]) : 10.0,
                        std::max(argc > 5 ? std::atoi(argv[5]) : blocks_per_period, 1),
                        argc > 6 ? std::atof(argv[6]) : 60.0);
    if (what == "render" && argc >= 4)
        return render(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atof(argv[4]) : 10.0,
                      argc > 5 && std::string(argv[5]) == "fifo", std::max(argc > 6 ? std::atoi(argv[6]) : 64, 1));
    if (what == "periods" && argc >= 4)
        return periods(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atof(argv[4]) : 60.0,
                       std::max(argc > 5 ? std::atoi(argv[5]) : blocks_per_period, 1));
    if (what == "graph") return graph_file(std::atoi(argv[2]));
    return usage();
}
