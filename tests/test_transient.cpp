// WT_Transient: the path walk, the mask it builds and how it is applied,
// and the unit's binding to its first frame.
#include "support/harness.h"

#include "processors/transient.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

// Drives the transient unit with hand-made and random frames and checks which coefficients
// survive. A frame is a binary tree in an array: coefficient k has children 2k and 2k + 1, level j
// starts at index 2^j, and paths run from level 1 to the finest level. Most tests go through a
// fixture that builds a graph, writes a frame into a buffer and steps one block. The random test
// compares the unit with a slower mask computed leaf by leaf, and the last test calls the walk
// directly on arrays it sets up itself.
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// `count` zeros with `value` at each of `indices`.
std::vector<float> sparse(int count, float value, const std::vector<int> &indices) {
    // For example, a count of 4 with the value 1 at {2} gives {0, 0, 1, 0}. The indices must lie
    // within the count.
    std::vector<float> v(static_cast<size_t>(count), 0.0f);
    for (int i : indices) v[static_cast<size_t>(i)] = value;
    return v;
}

// A plain comparison of the vectors would fail on an expected NaN, which is unequal to itself. The
// first difference ends the check and is reported with its index.
testing::AssertionResult same_frame(const std::vector<float> &actual, const std::vector<float> &expected) {
    if (actual.size() != expected.size()) return testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < actual.size(); ++i)
        if (!(actual[i] == expected[i] || (std::isnan(actual[i]) && std::isnan(expected[i]))))
            return testing::AssertionFailure() << "index " << i << ": " << actual[i] << ", expected " << expected[i];
    return testing::AssertionSuccess();
}

// Call start first, then run once per block. After destroy_graphs the stored graph pointer is
// stale, so start has to be called again before the next run.
class Transient : public EngineTest {
protected:
    // The chain input is a signal, so a test can point the unit at another buffer from block to
    // block; the other three inputs are constants for the life of the graph.
    void start(float path_threshold, float end_threshold, float mask_output) {
        graph = &make_graph();
        chain = graph->add_signal(Rate::control);
        graph->signal_data(chain)[0] = 0;
        unit = graph->add_unit("WT_Transient",
                               {Wire::signal(chain), Wire::constant(path_threshold), Wire::constant(end_threshold),
                                Wire::constant(mask_output)},
                               Rate::control);
    }
    // Writes `values` into buffer `buffer` in place (new storage only when
    // the size differs) and runs a block on it. Returns the frame after.
    std::vector<float> run(const std::vector<float> &values, size_t buffer = 0) {
        SoundBuffer &record = world().buffers().record(buffer);
        // The unit is bound to the address of its first frame, so allocating on every call would
        // detach it from the buffer after the first block.
        if (!record.sample_data || record.sample_count != static_cast<int>(values.size()))
            world().buffers().allocate(buffer, static_cast<int>(values.size()));
        std::copy(values.begin(), values.end(), record.sample_data);
        // The chain value is the number of the buffer that holds the frame, and it is set before
        // the step that reads it.
        graph->signal_data(chain)[0] = static_cast<float>(buffer);
        graph->step();
        EXPECT_EQ(graph->output(unit)[0], static_cast<float>(buffer)) << "the chain value is passed on";
        // A copy, so a later run on the same buffer does not change a result already returned.
        return {record.sample_data, record.sample_data + record.sample_count};
    }
    // Views the unit's memory as its own struct so that tests can see whether it has set up its
    // arrays. Valid only while the graph exists.
    WT_Transient *state() { return reinterpret_cast<WT_Transient *>(graph->unit(unit)); }

    Graph *graph = nullptr;
    SignalId chain{};
    UnitId unit{};
};

} // namespace

// Each case gets a new graph, since the thresholds are constants and the unit is tied to its first
// frame. A path is a candidate when its magnitudes sum to the path threshold or more; it is then
// marked down to its lowest coefficient that reaches the end threshold.
TEST_F(Transient, MarkedPaths) {
    // Indices 0 and 1 are never marked: they always come out 0.
    struct Case {
        const char *what;
        std::vector<float> frame;
        // A mask output of 0 leaves the marked coefficients and zeroes the rest; 1 writes ones and
        // zeros in their place.
        float path_threshold, end_threshold, mask_output;
        std::vector<float> expected;
    };
    // Path 3 -> 6 sums 0.9 + 0.9 = 1.8 and passes 1.5; 3 -> 7 stops at 1.0, and both paths under
    // index 2 reach only 0.2.
    const std::vector<float> walked = {5, 0, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f};
    // Path 2 -> 5 -> 10 sums 0.6 + 1.5 + 0.1 = 2.2, above 2, but its leaf is below the end
    // threshold of 0.5. The climb stops at index 5, so 2 and 5 are marked.
    const std::vector<float> sixteen_climb = {0,    0,    0.6f, 0.1f, 0.1f, 1.5f, 0.1f, 0.1f,
                                              0.1f, 0.1f, 0.1f, 0.05f, 0.1f, 0.1f, 0.1f, 0.1f};
    // A count that is not a power of two is walked as the largest one below it: of twelve
    // coefficients only the first eight form the tree, and the rest come out as unmarked.
    const Case cases[] = {
        {"worked walk, kept", walked, 1.5f, 0.5f, 0, {0, 0, 0, 0.9f, 0, 0, 0.9f, 0}},
        {"worked walk, mask", walked, 1.5f, 0.5f, 1, {0, 0, 0, 1, 0, 0, 1, 0}},
        {"signs kept",
         {5, 0, 0.1f, -0.9f, 0.1f, 0.1f, -0.9f, 0.1f}, 1.5f, 0.5f, 0, {0, 0, 0, -0.9f, 0, 0, -0.9f, 0}},
        {"index 1 is not part of any path sum", // with it, 2 -> 5 would reach 1.5
         {5, 1, 0.1f, 0.9f, 0.1f, 0.6f, 0.9f, 0.1f}, 1.5f, 0.5f, 0, {0, 0, 0, 0.9f, 0, 0, 0.9f, 0}},
        {"each level read at the path's own position", sparse(16, 0.9f, {3, 7, 15}), 2.5f, 0.5f, 0,
         sparse(16, 0.9f, {3, 7, 15})},
        {"weak candidates flag their parent, which is marked",
         sixteen_climb, 2.0f, 0.5f, 0, {0, 0, 0.6f, 0, 0, 1.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a climb over two levels marks level 1 alone", // 2 -> 4 -> 8 sums 1.6
         {0, 0, 1, 0, 0.3f, 0, 0, 0, 0.3f, 0, 0, 0, 0, 0, 0, 0}, 1.5f, 0.5f, 0, sparse(16, 1, {2})},
        {"climbs ending at level 1 mark nothing",
         {1, 0, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f}, 0.8f, 0.5f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"both tests are inclusive", {1, 0, 0.5f, 0, 0.5f, 0, 0, 0}, 1.0f, 0.5f, 0, {0, 0, 0.5f, 0, 0.5f, 0, 0, 0}},
        {"a sibling's magnitude is not in the sum",
         {1, 0, 0.5f, 0, 0.6f, 0.3f, 0, 0}, 1.0f, 0.2f, 0, {0, 0, 0.5f, 0, 0.6f, 0, 0, 0}},
        {"four coefficients: single-leaf paths", {1, 0, 0.7f, 0.2f}, 0.5f, 0.5f, 0, {0, 0, 0.7f, 0}},
        {"twelve: 8 .. 11 never marked, kept",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 0, {0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {"twelve: 8 .. 11 never marked, mask",
         {1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 0, 1, {0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {"both thresholds 0 mark every path",
         {3, -2, 0.25f, -0.5f, 0, 7, -1, 0}, 0, 0, 0, {0, 0, 0.25f, -0.5f, 0, 7, -1, 0}},
        {"NaN path threshold", walked, qnan, 0.5f, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"NaN end threshold", walked, 1.5f, qnan, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"an unmarked NaN or infinity becomes 0",
         {qnan, -inf, 0.1f, 0.9f, qnan, 0.1f, 0.9f, 0.1f}, 1.5f, 0.5f, 0, {0, 0, 0, 0.9f, 0, 0, 0.9f, 0}},
        {"a marked infinity stays", {0, 0, 0.1f, inf, 0, 0, 0.9f, 0.1f}, 1.5f, 0.5f, 0, {0, 0, 0, inf, 0, 0, 0.9f, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.path_threshold, c.end_threshold, c.mask_output);
        EXPECT_TRUE(same_frame(run(c.frame), c.expected));
        destroy_graphs();
    }
}

// The mask by the rule stated per leaf, without any walk: every candidate
// leaf marks its path from level 1 down to the coefficient on it nearest the
// leaf whose magnitude reaches the end threshold. Sums run from level 1
// down, as the walk forms them.
std::vector<float> mask_by_rule(const std::vector<float> &frame, float path_threshold, float end_threshold) {
    const int count = static_cast<int>(frame.size());
    // The last level of the tree: 1024 coefficients give level 9, whose leaves are 512 to 1023.
    const int finest = static_cast<int>(std::log2(count)) - 1;
    std::vector<float> mask(frame.size(), 0.0f);
    for (int leaf = 1 << finest; leaf < 2 << finest; ++leaf) {
        std::vector<int> path; // level 1 first
        // Halving an index gives its parent, and the loop ends before index 1, so leaf 6 yields
        // the path {3, 6}.
        for (int k = leaf; k > 1; k >>= 1) path.insert(path.begin(), k);
        // Added in the same order as in the walk, because float sums depend on the order and a tie
        // with the threshold could otherwise fall the other way.
        float sum = 0.0f;
        for (int k : path) sum += std::fabs(frame[static_cast<size_t>(k)]);
        // Written as a negated test so that a NaN sum or threshold drops the path; sum <
        // path_threshold would be false for NaN and let it through.
        if (!(sum >= path_threshold)) continue;
        // Searches from the leaf up towards level 1. The decrement inside the condition lets the
        // unsigned index reach 0 without wrapping round within the loop.
        for (size_t end = path.size(); end-- > 0;) {
            if (std::fabs(frame[static_cast<size_t>(path[end])]) >= end_threshold) {
                // Everything above the end point is marked too, including coefficients that are
                // themselves below the end threshold.
                for (size_t j = 0; j <= end; ++j) mask[static_cast<size_t>(path[j])] = 1.0f;
                break;
            }
        }
    }
    return mask;
}

TEST_F(Transient, WalkMatchesTheRulePerLeafOnRandomFrames) {
    // Magnitudes drawn so that candidates, weak leaves and climbs all occur;
    // some frames carry NaN and infinities, and ties with the thresholds.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned wrap-around makes the sequence the same in every run; the top 24 bits give a
        // float from 0 up to but not including 1.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int marked_frames = 0;
    for (int round = 0; round < 300; ++round) {
        const int count = 4 << (round % 9); // 4 .. 1024
        const int levels = static_cast<int>(std::log2(count));
        std::vector<float> frame(static_cast<size_t>(count));
        for (float &x : frame) {
            const float r = next();
            // About one magnitude in ten becomes exactly 0.5, which ties with the end threshold in
            // the rounds that fix it at 0.5.
            x = (next() < 0.5f ? -1.0f : 1.0f) * (r < 0.1f ? 0.5f : r);
            if (round % 5 == 0 && next() < 0.02f) x = next() < 0.5f ? qnan : -inf;
        }
        const float end_threshold = round % 7 == 0 ? 0.5f : next();
        // A path holds levels - 1 coefficients with magnitudes below 1, apart from infinities, so
        // the threshold stays under 0.8 of the largest finite sum. For 1024 coefficients it is
        // below 7.2.
        const float path_threshold = next() * static_cast<float>(levels - 1) * 0.8f;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " coefficients");
        const std::vector<float> expected = mask_by_rule(frame, path_threshold, end_threshold);
        marked_frames += std::count(expected.begin(), expected.end(), 1.0f) > 0;
        // Mask output 1 makes the frame afterwards the mask itself, so the marking is compared
        // without the coefficient values.
        start(path_threshold, end_threshold, 1);
        EXPECT_TRUE(same_frame(run(frame), expected));
        destroy_graphs();
    }
    // Guards against draws that leave nearly every mask empty, where a walk that marks nothing
    // would pass too.
    EXPECT_GT(marked_frames, 150) << "the drawn frames mark paths often enough to test the walk";
}

TEST_F(Transient, MaskOutputValues) {
    const std::vector<float> walked = {5, 0, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f};
    const std::vector<float> kept = {0, 0, 0, 0.9f, 0, 0, 0.9f, 0};
    const std::vector<float> mask = {0, 0, 0, 1, 0, 0, 1, 0};
    struct Case {
        // Values strictly between -1 and 1 keep the coefficients, as if the fraction were cut off:
        // 0.7 counts as 0 and 1.5 as 1. NaN, the infinities and values beyond the int range select
        // the mask.
        float mask_output;
        bool writes_mask;
    };
    const Case cases[] = {{0, false},    {0.7f, false},         {-0.7f, false},         {-0.0f, false},
                          {-1, true},    {1, true},             {1.5f, true},           {qnan, true},
                          {inf, true},   {-inf, true},          {2147483648.0f, true},  {-2147483648.0f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask_output);
        start(1.5f, 0.5f, c.mask_output);
        EXPECT_TRUE(same_frame(run(walked), c.writes_mask ? mask : kept));
        destroy_graphs();
    }
}

// The unit works on a frame only when both its storage address and its count are those of the
// first one; the steps below change one at a time.
TEST_F(Transient, BoundToTheFirstFramesBufferAndCount) {
    const std::vector<float> walked = {5, 0, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f};
    const std::vector<float> kept = {0, 0, 0, 0.9f, 0, 0, 0.9f, 0};
    start(1.5f, 0.5f, 0);
    EXPECT_EQ(run(walked, 0), kept);
    EXPECT_EQ(run(walked, 1), walked) << "another buffer passes unchanged";
    EXPECT_EQ(run(walked, 0), kept) << "the first buffer is processed again";

    // The same storage with another count: shrinking keeps the address.
    world().buffers().resize(0, 4);
    // The buffer already has four samples, so run writes in place and the address can be compared
    // afterwards.
    const float *before = world().buffers().record(0).sample_data;
    // Processing would have zeroed this frame, since no path reaches 1.5. Getting it back
    // unchanged shows it was skipped.
    EXPECT_EQ(run({5, 0, 0.7f, 0.2f}, 0), (std::vector<float>{5, 0, 0.7f, 0.2f}));
    EXPECT_EQ(world().buffers().record(0).sample_data, before);

    // New storage for the buffer: the unit stays bound to the old address.
    world().buffers().allocate(0, 8);
    // The count is 8 again, so only the changed address can make the frame pass.
    EXPECT_EQ(run(walked, 0), walked);
}

TEST_F(Transient, FramesTooSmallForTheWalkPassAndDoNotSetUp) {
    // Thresholds of 0 mark every path and the mask is written, so any processing would turn the
    // sevens into zeros and ones.
    start(0, 0, 1);
    for (const std::vector<float> &small : {std::vector<float>{7}, {7, 7}, {7, 7, 7}}) {
        SCOPED_TRACE(small.size());
        EXPECT_EQ(run(small, 2), small);
        EXPECT_EQ(state()->level_starts, nullptr);
    }
    // A buffer with a count but no storage. It is stepped by hand, because run would allocate
    // storage for it.
    world().buffers().set_raw(3, nullptr, 1024);
    graph->signal_data(chain)[0] = 3;
    graph->step();
    EXPECT_EQ(state()->level_starts, nullptr) << "a buffer without storage";
    // The count covers the whole test so far: none of the small frames nor the empty buffer may
    // have asked the pool for memory.
    EXPECT_EQ(world().pool().alloc_calls(), 0u);
    EXPECT_EQ(run({7, 7, 7, 7}, 2), (std::vector<float>{0, 0, 1, 1})) << "the first frame that fits binds the unit";
    // Four coefficients have two levels above the scaling coefficient: index 1, then 2 and 3.
    EXPECT_EQ(state()->level_count, 2);
}

TEST_F(Transient, PoolFailureOnAnyArrayLeavesTheUnitToTryAgain) {
    const std::vector<float> walked = {5, 0, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f};
    const std::vector<float> kept = {0, 0, 0, 0.9f, 0, 0, 0.9f, 0};
    // The unit has five arrays (level starts, path sums, level states, branches and mask), so each
    // one is refused in turn.
    for (std::size_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        start(1.5f, 0.5f, 0);
        world().pool().fail_nth(k);
        // A block whose set-up fails passes its frame on unchanged.
        EXPECT_EQ(run(walked), walked);
        EXPECT_EQ(state()->level_starts, nullptr);
        // The count is for the whole pool, so it also relies on destroy_graphs having returned the
        // arrays of the pass before.
        EXPECT_EQ(world().pool().live_blocks(), 0u) << "what was taken is returned";
        // The refusal hits one allocation only, so the next block sets the unit up and processes
        // the frame as usual.
        EXPECT_EQ(run(walked), kept);
        destroy_graphs();
    }
    start(1.5f, 0.5f, 0);
    // From here every allocation is refused, and the unit must keep passing frames through, block
    // after block, until the failures are cleared.
    world().pool().fail_from(1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(walked), walked);
    world().pool().clear_failures();
}

TEST_F(Transient, DestroyedBeforeItsFirstFrameTakesNothing) {
    start(1, 1, 0);
    // A chain value of -1 carries no frame, so the unit is destroyed with its arrays never
    // allocated.
    graph->signal_data(chain)[0] = -1;
    graph->step();
    destroy_graphs();
    EXPECT_EQ(world().pool().alloc_calls(), 0u);
}

TEST(TransientWalk, IterationsPerFrameAndStateLeftClean) {
    // 3 * 2^(F-1) - 4 iterations: every coefficient above level F - 1
    // twice, every one on it once, its two leaves tested in that iteration.
    struct Case {
        int count;
        int iterations;
    };
    // For 16 coefficients, the two on level 1 are visited twice and the four on level 2 once,
    // which gives 8. With four coefficients the leaves sit directly on level 1 and one iteration
    // tests both.
    const Case cases[] = {{4, 1}, {8, 2}, {16, 8}, {1024, 764}, {1 << 16, 3 * (1 << 14) - 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const int levels = static_cast<int>(std::log2(c.count));
        std::vector<float> data(static_cast<size_t>(c.count), 1.0f), mask(data.size(), 0.0f);
        std::vector<float *> starts;
        // Level j starts at index 2^j, so index 0, the scaling coefficient, belongs to no level.
        for (int j = 0; j < levels; ++j) starts.push_back(data.data() + (1 << j));
        std::vector<float> sums(static_cast<size_t>(levels));
        std::vector<int32_t> states(static_cast<size_t>(levels), 0), branches(static_cast<size_t>(levels), 0);
        // The struct only borrows the vectors' storage here, so they must outlive the call. The
        // states and branches start at 0.
        WT_Transient unit{};
        unit.level_count = levels;
        unit.level_starts = starts.data();
        unit.path_sums = sums.data();
        unit.level_states = states.data();
        unit.branches = branches.data();
        unit.mask = mask.data();
        unit.stored_count = c.count;
        EXPECT_EQ(WT_Transient_walk(&unit, 0.0f, 0.0f), c.iterations);
        // With both thresholds at 0 every path is marked down to its leaf, so all but the first
        // two entries are 1.
        EXPECT_EQ(std::count(mask.begin() + 2, mask.end(), 1.0f), c.count - 2) << "every path marked";
        EXPECT_EQ(mask[0] + mask[1], 0.0f);
        // The walk has to leave these at 0, the values it was started with, so that the next frame
        // can begin without clearing them.
        for (int j = 2; j < levels; ++j) EXPECT_EQ(states[static_cast<size_t>(j)] + branches[static_cast<size_t>(j)], 0);
    }
}
