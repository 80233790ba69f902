// bench_parallel: how far the parallel engine carries the denoising chain
// (DWT -> WT_SoftThreshold -> IDWT, frame 1024, hop 1/4, Hann, Daubechies 4)
// when a graph holds many of them side by side, each on a buffer of its own.
//
//   bench_parallel capacity THREADS [SHARE]
//       the most chains whose every period of 256 frames at 48 kHz is
//       computed within SHARE (default 0.8) of the period's duration.
//       Periods are paced as a server paces them (one every 5.33 ms), so
//       the workers sleep between periods and their wake-up counts, as it
//       does live. The calling thread and the workers ask for SCHED_FIFO
//       and go on without it when the system refuses.
//   bench_parallel render CHAINS THREADS [SECONDS [fifo]]
//       seconds to compute SECONDS (default 10) of audio through CHAINS
//       chains offline, blocks back to back; with "fifo" every thread asks
//       for SCHED_FIFO, so that other work on the machine cannot take a
//       core from one of them in the middle of a block.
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

    Chains(int chains, int threads) {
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

    void block(std::size_t index) {
        const std::vector<float> &audio = bench::test_audio();
        const std::size_t blocks = audio.size() / bench::block_size;
        const auto begin = audio.begin() + static_cast<std::ptrdiff_t>((index % blocks) * bench::block_size);
        std::copy_n(begin, bench::block_size, graph->signal_data(input));
        graph->step();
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
    double mean = 0;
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
        for (int b = 0; b < blocks_per_period; ++b) chains.block(block++);
        const std::chrono::duration<double> spent = Clock::now() - start;
        if (p >= warm) shares.push_back(spent / period_time);
        next += std::chrono::duration_cast<Clock::duration>(period_time);
        if (next < Clock::now()) next = Clock::now(); // an overrun: start again from now, as a server would
    }
    PeriodShares result;
    for (const double s : shares) result.mean += s / static_cast<double>(shares.size());
    std::sort(shares.begin(), shares.end());
    result.peak = shares.back();
    result.p99 = shares[shares.size() * 99 / 100];
    return result;
}

// A count fits when every period of a run is within the share. This
// machine's other work now and then delays a single period of a run that
// would otherwise fit, so a run that does not fit is tried once more.
bool fits(int chains, int threads, double share, double seconds, PeriodShares &measured) {
    Chains graph(chains, threads);
    if (graph.graph->workers()) graph.graph->workers()->set_realtime_priority(realtime_priority);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        measured = paced_periods(graph, seconds);
        std::printf("trial chains %d threads %d attempt %d peak %.3f p99 %.3f mean %.3f\n", chains, threads, attempt,
                    measured.peak, measured.p99, measured.mean);
        std::fflush(stdout);
        if (measured.peak <= share) return true;
    }
    return false;
}

int capacity(int threads, double share) {
    const bool realtime = ask_realtime(pthread_self());
    std::printf("realtime %s\n", realtime ? "yes" : "no");
    const double seconds = 3.0;
    PeriodShares m;
    // Double until a count does not fit, then halve the gap.
    int good = 0, bad = 8;
    while (fits(bad, threads, share, seconds, m)) {
        good = bad;
        bad *= 2;
        if (bad > 8192) break;
    }
    while (bad - good > std::max(2, good / 25)) {
        const int middle = (good + bad) / 2;
        if (fits(middle, threads, share, seconds, m))
            good = middle;
        else
            bad = middle;
    }
    std::printf("capacity threads %d share %.2f chains %d\n", threads, share, good);
    return 0;
}

int render(int chains, int threads, double seconds, bool fifo) {
    // Asked before the graph starts its workers: they inherit it.
    const bool granted = fifo && ask_realtime(pthread_self());
    Chains graph(chains, threads);
    const auto blocks = static_cast<std::size_t>(seconds * bench::sample_rate / bench::block_size);
    for (std::size_t b = 0; b < 200; ++b) graph.block(b); // caches and clocks settle
    const Clock::time_point start = Clock::now();
    for (std::size_t b = 0; b < blocks; ++b) graph.block(b);
    const std::chrono::duration<double> spent = Clock::now() - start;
    std::printf("render chains %d threads %d parts %zu sched %s audio_seconds %.1f seconds %.4f realtime %.1f\n",
                chains, graph.graph->threads(), graph.graph->part_count(), granted ? "fifo" : "other", seconds,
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
    std::fprintf(stderr, "usage: bench_parallel capacity THREADS [SHARE] | render CHAINS THREADS [SECONDS [fifo]] | "
                         "graph CHAINS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string what = argv[1];
    if (what == "capacity") return capacity(std::atoi(argv[2]), argc > 3 ? std::atof(argv[3]) : 0.8);
    if (what == "render" && argc >= 4)
        return render(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atof(argv[4]) : 10.0,
                      argc > 5 && std::string(argv[5]) == "fifo");
    if (what == "graph") return graph_file(std::atoi(argv[2]));
    return usage();
}
