// The host engine itself: the real-time pool, the allocation checker that
// guards every other test, and graph wiring errors.
#include "support/alloc_counter.h"
#include "support/harness.h"

#include "engine/error.h"
#include "engine/realtime_section.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

using namespace norvane;
using namespace norvane::test;

// Drives RtPool, the realtime allocation counter and Graph's wiring directly and checks their
// bookkeeping against numbers known beforehand. The pool tests build pools of their own, so live
// counts start from zero. The allocation counters keep running, so the checker tests compare
// differences from a baseline and then forgive exactly the allocations they provoked. The wiring
// tests take graphs from the EngineTest fixture and look at what add_unit refuses and what it
// records in the units.
TEST(RtPool, ServesAlignedBlocksAndCountsThem) {
    RtPool pool(1 << 20);
    std::vector<void *> blocks;
    std::size_t requested = 0;
    // Size 0 must yield a block of its own too, counted among the seven. The sizes add up to 69756
    // bytes, and live_bytes has to report that sum as requested, without padding or headers.
    for (std::size_t size : {0u, 1u, 7u, 16u, 100u, 4096u, 65536u}) {
        void *b = pool.alloc(size);
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u) << size;
        std::memset(b, 0xFF, size);
        blocks.push_back(b);
        requested += size;
    }
    EXPECT_EQ(pool.live_blocks(), blocks.size());
    EXPECT_EQ(pool.live_bytes(), requested);
    for (void *b : blocks) pool.free(b);
    EXPECT_EQ(pool.live_blocks(), 0u);
    EXPECT_EQ(pool.live_bytes(), 0u);
}

TEST(RtPool, FreedNeighboursMergeSoTheWholeRegionServesAgain) {
    RtPool pool(1 << 16);
    std::vector<void *> blocks;
    while (void *b = pool.alloc(1000)) blocks.push_back(b);
    ASSERT_GT(blocks.size(), 30u);
    EXPECT_EQ(pool.alloc(1000), nullptr) << "exhausted: none, never a throw";
    // Free in an interleaved order to exercise merging on both sides.
    for (std::size_t i = 0; i < blocks.size(); i += 2) pool.free(blocks[i]);
    for (std::size_t i = 1; i < blocks.size(); i += 2) pool.free(blocks[i]);
    // Asks for 65472 of the 65536 bytes in one piece, which leaves 64 for the pool's own records.
    // A single 1000-byte fragment left unmerged would make this fail.
    void *whole = pool.alloc((1 << 16) - 64);
    EXPECT_NE(whole, nullptr);
    pool.free(whole);
    EXPECT_EQ(pool.alloc(std::size_t{1} << 40), nullptr) << "far beyond the region";
}

TEST(RtPool, IgnoresNullForeignAndRepeatedFrees) {
    RtPool pool(1 << 16);
    int outside = 0;
    pool.free(nullptr);
    pool.free(&outside);
    void *a = pool.alloc(64);
    void *b = pool.alloc(64);
    pool.free(a);
    pool.free(a);
    // Block b alone is live. Had the second free of a been counted, this would read 0.
    EXPECT_EQ(pool.live_blocks(), 1u);
    pool.free(b);
    EXPECT_EQ(pool.live_blocks(), 0u);
}

TEST(RtPool, RefusesChosenCalls) {
    struct Case {
        bool onwards;
        std::size_t k;
        std::vector<bool> served; // for five calls
    };
    // With {true, 2} call 1 is served and calls 2 to 5 are refused, so refused_calls must be 4.
    // With {false, 1} the first call after arming fails, although it is the pool's second call
    // overall.
    const Case cases[] = {
        {false, 1, {false, true, true, true, true}},
        {false, 3, {true, true, false, true, true}},
        {true, 2, {true, false, false, false, false}},
        {true, 5, {true, true, true, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.k) + (c.onwards ? " onwards" : ""));
        RtPool pool(1 << 16);
        pool.alloc(8); // calls before arming do not count
        if (c.onwards) pool.fail_from(c.k);
        else pool.fail_nth(c.k);
        std::vector<void *> got;
        for (std::size_t i = 0; i < 5; ++i) {
            got.push_back(pool.alloc(32));
            EXPECT_EQ(got.back() != nullptr, c.served[i]) << "call " << i + 1;
        }
        EXPECT_EQ(pool.refused_calls(), static_cast<std::size_t>(std::count(c.served.begin(), c.served.end(), false)));
        // The cases with onwards set would go on refusing without this, so the next alloc shows
        // that disarming works.
        pool.clear_failures();
        EXPECT_NE(pool.alloc(32), nullptr);
    }
}

TEST(AllocationChecker, CatchesASystemAllocationInACalculationFunction) {
    if (!allocation_counting_active()) GTEST_SKIP() << "RealtimeSanitizer does this check in this build";
    const auto faulty = Module::open(std::string(NORVANE_FIXTURE_DIR) + "/fixture_allocating.so");
    World world;
    Graph graph(*faulty, world);
    const UnitId unit = graph.add_unit("Allocating", {}, Rate::control);
    // Read after the graph is built, so that allocations made while loading the module and adding
    // the unit stay out of the difference.
    const std::size_t before = realtime_allocations();
    graph.step();
    EXPECT_EQ(graph.output(unit)[0], 1.0f);
    EXPECT_EQ(realtime_allocations() - before, 1u);
    forgive_realtime_allocations(1);
}

TEST(AllocationChecker, SeesMallocAndNewOnlyInsideRealtimeSections) {
    if (!allocation_counting_active()) GTEST_SKIP() << "RealtimeSanitizer does this check in this build";
    // Through volatile pointers, so the optimiser cannot drop the pairs.
    void *(*volatile system_malloc)(std::size_t) = std::malloc;
    void *(*volatile global_new)(std::size_t) = static_cast<void *(*)(std::size_t)>(&::operator new);
    const std::size_t before = realtime_allocations();
    const std::size_t thread_before = thread_allocations();
    std::free(system_malloc(16));
    ::operator delete(global_new(4));
    EXPECT_EQ(realtime_allocations(), before);
    // The thread counter also runs outside realtime sections, and anything else that allocates
    // between the two readings adds to it, hence at least 2.
    EXPECT_GE(thread_allocations() - thread_before, 2u);
    {
        RealtimeSection section;
        std::free(system_malloc(16));
        ::operator delete(global_new(4));
        // The pool takes its region from the system when it is built, which makes the third count.
        // The frees in this block must add nothing.
        RtPool pool(1024);
    }
    EXPECT_EQ(realtime_allocations() - before, 3u) << "malloc, new and the pool's own region";
    forgive_realtime_allocations(3);
}

class GraphWiring : public EngineTest {};

TEST_F(GraphWiring, RefusesUnknownKindsAndForwardReferences) {
    Graph &g = make_graph();
    EXPECT_THROW(g.add_unit("NoSuchUnit", {}, Rate::control), Error);
    // The graph is still empty, so unit 0 does not exist yet: a wire may only name a unit added
    // earlier.
    EXPECT_THROW(g.add_unit("WT_MagAbove", {Wire::unit(UnitId{0}), Wire::constant(0), Wire::constant(0)}, Rate::control),
                 Error);
    EXPECT_THROW(g.add_unit("WT_MagAbove", {Wire::signal(SignalId{3}), Wire::constant(0), Wire::constant(0)}, Rate::control),
                 Error);
    EXPECT_EQ(g.unit_count(), 0u);
}

TEST_F(GraphWiring, RatesFollowTheWiring) {
    world().buffers().allocate(0, 64);
    Graph &g = make_graph({.local_buffer_count = 2, .local_buffer_limit = 5});
    EXPECT_EQ(g.local_buffers().size(), 6u) << "records up to and including the larger bound";
    const SignalId audio = g.add_signal(Rate::audio);
    const SignalId control = g.add_signal(Rate::control);
    const UnitId a = g.add_unit("WT_MagAbove", {Wire::constant(0), Wire::signal(audio), Wire::signal(control)}, Rate::control);
    const UnitId b = g.add_unit("IDWT", {Wire::unit(a), Wire::constant(0), Wire::constant(0), Wire::constant(0)}, Rate::audio);
    const UnitHeader *ha = g.unit(a);
    EXPECT_EQ(ha->calc_rate, NV_RATE_CONTROL);
    EXPECT_EQ(ha->input_rates[0], NV_RATE_SCALAR);
    EXPECT_EQ(ha->input_rates[1], NV_RATE_AUDIO);
    EXPECT_EQ(ha->input_rates[2], NV_RATE_CONTROL);
    // An input takes the rate of its source: b runs at audio rate yet reads a at control rate.
    EXPECT_EQ(g.unit(b)->input_rates[0], NV_RATE_CONTROL);
    EXPECT_EQ(g.unit(b)->calc_rate, NV_RATE_AUDIO);
    // A control unit gives one value a block, an audio unit one per sample, 64 here.
    EXPECT_EQ(g.output_length(a), 1);
    EXPECT_EQ(g.output_length(b), 64);
    EXPECT_EQ(g.unit(a)->parent->local_buffer_count, 2);
    EXPECT_EQ(g.unit(a)->parent->local_buffer_limit, 5);
}
