// A hostile input of a few kilobytes must not cost minutes or gigabytes:
// long names, long chains, huge frames at tiny hops, graphs whose buffers
// are small but whose units are not, graph "files" that never end, and OSC
// packets that ask for thousands of answers. Each case bounds the work it
// counts (table cells, comparisons, bytes, replies), never the time.
#include "tools/live/live_graph.h"
#include "tools/live/osc_protocol.h"
#include "support/cli_support.h"
#include "support/harness.h"
#include "support/osc_client.h"
#include "support/refusal.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_cost.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_latency.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/graph/suggest.h"
#include "tools/graph/work_counts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;
using norvane::test::contains;
using norvane::test::input_refusal;

namespace {

// The four helpers below turn a refusal into its message. An accepted graph gives an empty string,
// which is how the cases test for acceptance.
std::string check_message(const GraphDesign &graph) {
    return input_refusal([&] { check_graph(graph, test::module(), -1); });
}

// The limit is in bytes and applies to all copies of the graph together.
std::string memory_message(const GraphDesign &graph, std::uint64_t limit, int copies) {
    return input_refusal([&] { check_graph_memory(graph, limit, copies); });
}

std::string cost_message(const GraphDesign &graph, bool force) {
    return input_refusal([&] { check_graph_cost(graph, 48000.0, force); });
}

std::string load_message(const std::string &path) {
    return input_refusal([&] { load_graph_file(path); });
}

// A DWT, `middle` processors one after another, and an IDWT.
GraphDesign long_chain(std::size_t middle) {
    // The result has middle + 2 units: "a" first, then t0, t1 and so on, then "y" last. long_ids()
    // relies on these positions. With middle 0 the IDWT reads the DWT directly.
    GraphDesign graph;
    graph.source = "chain.json";
    graph.buffers = {1024};
    graph.units.push_back({"a", "DWT", Rate::audio,
                           {InputSource::constant(0), InputSource::channel_of(0, Rate::audio),
                            InputSource::constant(0.25f), InputSource::constant(1), InputSource::constant(0),
                            InputSource::constant(1024), InputSource::constant(0)}});
    // The id of the unit added last, which the next one takes as its chain input. Each unit
    // therefore refers to the one just before it, and the graph is as deep as it is long.
    std::string previous = "a";
    for (std::size_t i = 0; i < middle; ++i) {
        const std::string id = "t" + std::to_string(i);
        graph.units.push_back({id, "WT_SoftThreshold", Rate::control,
                               {InputSource::unit_output(previous), InputSource::constant(0.05f),
                                InputSource::constant(1)}});
        previous = id;
    }
    graph.units.push_back({"y", "IDWT", Rate::audio,
                           {InputSource::unit_output(previous), InputSource::constant(1),
                            InputSource::constant(1024), InputSource::constant(0)}});
    graph.outputs = {"y"};
    return graph;
}

// `pairs` DWT/IDWT pairs, each on a buffer of `frames`.
GraphDesign pairs(int count, int frames) {
    GraphDesign graph;
    graph.source = "pairs.json";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        graph.buffers.push_back(frames);
        // The frame size input is 0 here, where long_chain() gives 1024, so the size of the
        // transform appears nowhere but in the buffer. A check that looked at the inputs alone
        // would count almost nothing.
        graph.units.push_back({"a" + n, "DWT", Rate::audio,
                               {InputSource::constant(static_cast<float>(i)), InputSource::channel_of(0, Rate::audio),
                                InputSource::constant(0.5f), InputSource::constant(1), InputSource::constant(0),
                                InputSource::constant(0), InputSource::constant(0)}});
        graph.units.push_back({"y" + n, "IDWT", Rate::audio,
                               {InputSource::unit_output("a" + n), InputSource::constant(1), InputSource::constant(0),
                                InputSource::constant(0)}});
        graph.outputs.push_back("y" + n);
    }
    return graph;
}

// A bundle of `count` elements of length 0: the smallest packet that asks
// for the most replies.
std::vector<unsigned char> empty_elements(std::size_t count) {
    // The 16 bytes every OSC bundle starts with: "#bundle" and its zero byte, then an eight-byte
    // time tag whose value 1 means immediately.
    std::vector<unsigned char> bundle{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An element is a four-byte size followed by that many bytes, so four zero bytes make a
    // complete empty element.
    bundle.resize(bundle.size() + 4 * count, 0);
    return bundle;
}

// Inputs may be given as a list in order or as an object by name, and this graph uses both. The
// DWT and the IDWT carry the same frame size, 512, and the same last input, 18.
constexpr const char *live_graph_json = R"({
  "block_size": 64, "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 1, -1, 0, 512, 18]},
    {"id": "t", "unit": "WT_MagAbove", "inputs": {"chain": "a", "threshold": 0, "first": 0}},
    {"id": "y", "unit": "IDWT", "inputs": ["t", -1, 512, 18]}],
  "outputs": ["y"]})";

// Built at the first call and kept until the program ends, so the cases that send OSC requests
// share one graph and whatever state it holds.
live::LiveGraph &live_graph() {
    static const std::unique_ptr<live::LiveGraph> graph = [] {
        GraphDesign design = parse_graph_json(live_graph_json, "live.json");
        check_graph(design, test::module(), -1);
        return std::make_unique<live::LiveGraph>(build_graph(design, test::module(), 48000.0));
    }();
    return *graph;
}

// A unit with an id of 100,000 characters and a reference to another one:
// comparing the two whole would fill 10^10 cells.
GraphDesign long_ids() {
    // With one processor in the middle, units[1] is that processor and units[2] is the IDWT.
    // Giving the first a new id and the second a reference to yet another one leaves a reference
    // that no unit answers.
    GraphDesign graph = long_chain(1);
    graph.units[1].id = std::string(100000, 'x');
    graph.units[2].inputs[0] = InputSource::unit_output(std::string(100000, 'y'));
    return graph;
}

} // namespace

TEST(WorkLimits, HostileInputsCostBoundedWorkAndMemory) {
    // Declared before the table because several cases hold a reference to it.
    const test::ScratchDir dir;
    const struct {
        const char *name;
        std::function<void()> check;
    } cases[] = {
        {"a 100,000-character unknown id fills no edit-distance table",
         [] {
             // The counters run on through the whole program, so each case takes the value before
             // its work and checks the difference.
             const std::uint64_t before = work_counts().edit_cells;
             const std::string message = check_message(long_ids());
             EXPECT_TRUE(contains(message, "is no unit of the graph")) << message.substr(0, 200);
             EXPECT_FALSE(contains(message, "did you mean"));
             EXPECT_EQ(work_counts().edit_cells - before, 0u);
         }},
        {"suggestions among many long names stop at the call's budget",
         [] {
             // Filling a 250 by 250 table for each of 5,000 names would take 312.5 million cells
             // in one call. The budget is per call, and two calls are made here, hence the factor
             // of 2 below.
             const std::vector<std::string> names(5000, std::string(250, 'q'));
             const std::uint64_t before = work_counts().edit_cells;
             EXPECT_EQ(did_you_mean(std::string(250, 'z'), names), "");
             (void)nearest(std::string(250, 'z'), names, 3);
             EXPECT_LE(work_counts().edit_cells - before, 2 * most_cells_per_call);
         }},
        {"a 60-KB /get is answered within the budget",
         [] {
             const std::uint64_t before = work_counts().edit_cells;
             const live::OscReply reply =
                 test::answer_request(live_graph(), {"/get", {std::string(60000, 'z')}});
             EXPECT_TRUE(reply.is_error());
             EXPECT_LE(work_counts().edit_cells - before, 2 * most_cells_per_call);
         }},
        {"a chain of 20,000 units is checked in a few comparisons a unit",
         [] {
             const GraphDesign chain = long_chain(20000);
             const std::uint64_t before = work_counts().id_comparisons;
             EXPECT_EQ(check_message(chain), "");
             // The chain has 20,002 units, so the bound is 80,008 comparisons. Comparing each id
             // with all the others would take about 200 million.
             EXPECT_LE(work_counts().id_comparisons - before, 4 * chain.units.size());
         }},
        {"the latency of a chain of 300,000 units is found without a deep recursion",
         [] { EXPECT_EQ(output_latencies(long_chain(300000)), std::vector<std::size_t>{1024 - 64}); }},
        {"12 pairs at 2^24 frames count their real-time arrays",
         [] {
             const std::string message = memory_message(pairs(12, 1 << 24), std::uint64_t{256} << 20, 1);
             EXPECT_TRUE(contains(message, "more than the limit of 256 MiB")) << message;
             // 448 MiB is 28 bytes for each of the 2^24 frames. All twelve IDWTs need the same
             // amount, and the message names the first.
             EXPECT_TRUE(contains(message, "the largest item is unit \"y0\" (IDWT), in the real-time pool, 448 MiB"))
                 << message;
             // At least 52 bytes a frame for each pair: the 28 of the IDWT and 24 more for the
             // rest. For twelve pairs that is 9,984 MiB.
             EXPECT_GE(graph_memory_bytes(pairs(12, 1 << 24)), std::uint64_t{12} * 52 * (1 << 24));
         }},
        {"a graph run once per channel counts every copy",
         [] {
             const GraphDesign graph = pairs(1, 1 << 22);
             const std::uint64_t one = graph_memory_bytes(graph);
             // A need exactly equal to the limit is accepted. The third copy below then takes it
             // over.
             EXPECT_EQ(memory_message(graph, 2 * one, 2), "");
             const std::string message = memory_message(graph, 2 * one, 3);
             EXPECT_TRUE(contains(message, "for 3 runs, one per channel")) << message;
         }},
        {"a frame of 2^24 at a hop of one sample is refused unless forced",
         [] {
             // This hop is far less than one sample even for a frame of 2^24, yet the message
             // below reports a hop of 1 sample: the cost is reckoned with the hop that can really
             // occur, not with the tiny number asked for.
             GraphDesign chain = parse_chain("DWT frame=16777216 hop=1e-30 | IDWT", 1);
             chain.block_size = 1;
             // 2^24 coefficients 48,000 times a second are about 8.05e11, so going above 1e12
             // takes more than one unit's work per hop. The DWT and the IDWT together make about
             // 1.61e12.
             EXPECT_GT(graph_cost(chain, 48000.0).coefficients_per_second, 1e12);
             const std::string message = cost_message(chain, false);
             EXPECT_TRUE(contains(message, "16777216 coefficients every 1 sample")) << message;
             EXPECT_TRUE(contains(message, "--force")) << message;
             EXPECT_EQ(cost_message(chain, true), "");
             // The control case: 1024 coefficients every 256 samples must pass without being
             // forced.
             EXPECT_EQ(cost_message(parse_chain("DWT frame=1024 hop=0.25 | IDWT", 1), false), "");
         }},
        {"a FIFO given as a graph file is refused without waiting for a writer",
         [&dir] {
             // Opening a FIFO to read normally blocks until something opens it to write, and
             // nothing here ever does. A loader that opened it that way would hang the test
             // instead of failing it.
             ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
             EXPECT_TRUE(contains(load_message(dir / "fifo.json"), "is not a regular file")) << load_message(dir / "fifo.json");
         }},
        {"a character device given as a graph file is refused",
         [&dir] {
             // On Linux device 1, 7 is /dev/full, which yields zero bytes without end when read.
             // Making a node needs privileges, so the case may be skipped; the skip returns from
             // this lambda alone, and the cases after it still run.
             if (::mknod((dir / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
                 GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
             EXPECT_TRUE(contains(load_message(dir / "full"), "is not a regular file"));
         }},
        {"a graph file over 16 MiB is refused before it is read",
         [&dir] {
             { std::ofstream(dir / "big.json"); }
             // Sets the length to one byte over the limit without writing any data, so the file
             // has the size but takes next to no disk space where sparse files are supported.
             ASSERT_EQ(::truncate((dir / "big.json").c_str(), static_cast<off_t>(largest_graph_file) + 1), 0);
             const std::string message = load_message(dir / "big.json");
             EXPECT_TRUE(contains(message, "longer than a graph file may be (16 MiB)")) << message;
         }},
        {"a bundle of 16,372 empty elements draws replies no larger than itself",
         [] {
             // 16 + 4 * 16,372 = 65,504 bytes. One more element would exceed the 65,507 bytes that
             // a UDP datagram over IPv4 can carry.
             const std::vector<unsigned char> packet = empty_elements(16372);
             std::size_t unsent = 0;
             const std::vector<live::OscReply> replies =
                 live::answer_packet(live_graph(), packet.data(), packet.size(), &unsent);
             std::size_t bytes = 0;
             for (const live::OscReply &reply : replies) bytes += live::serialised_size(reply);
             EXPECT_LE(bytes, packet.size());
             // No element may vanish: each one is either answered or counted as unsent.
             EXPECT_EQ(replies.size() + unsent, 16372u);
             // At most 1,371 replies may therefore be sent, which shows that the size limit really
             // cut the answers short.
             EXPECT_GT(unsent, 15000u);
         }},
    };
    // A failed expectation leaves the loop running, so one run reports on all cases, and the trace
    // names the case that failed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}
