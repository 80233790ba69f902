// A finite value that would make a unit's output non-finite never reaches
// it: a threshold of -3.4e38 turns every coefficient into x + 3.4e38 and
// the resynthesis into infinities. Every way of setting an input refuses a
// value outside the input's range with the same words.
#include "tools/live/control_targets.h"
#include "tools/live/live_graph.h"
#include "support/cli_support.h"
#include "support/harness.h"
#include "support/osc_client.h"
#include "support/refusal.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"
#include "tools/graph/unit_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;
using norvane::test::contains;

namespace {

// The threshold is pasted in as a bare JSON number, so the parser sees it exactly as the caller
// spelled it. The controls text follows the outputs list directly and must bring its own leading
// comma and key; left empty, it adds nothing.
std::string graph_text(const std::string &threshold, const std::string &controls = "") {
    return R"({"buffers": [{"frames": 512}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 0]},
      {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": )" +
           threshold + R"(}},
      {"id": "y", "unit": "IDWT", "inputs": ["t", 0, 512, 0]}], "outputs": ["y"])" + controls + "}";
}

// What check_graph says of `graph`, or "" when it takes it.
std::string check_message(const GraphDesign &graph) {
    // The graph arrives already parsed, so only what check_graph throws is turned into text here.
    // An error from the parser would escape to the test instead.
    return test::input_refusal([&] { check_graph(graph, test::module(), -1); });
}

std::string chain_message(const std::string &chain) { return check_message(parse_chain(chain, 1)); }

// Starts from the valid threshold 0.05, so that building succeeds and a later refusal can only
// concern the value sent to the running graph.
std::unique_ptr<live::LiveGraph> live_graph() {
    GraphDesign design = parse_graph_json(graph_text("0.05"), "live.json");
    check_graph(design, test::module(), -1);
    return std::make_unique<live::LiveGraph>(build_graph(design, test::module(), 48000.0));
}

// Every call builds a fresh graph, so no case sees a value set by another. The value stays a
// double up to the request: -1e300 lies beyond the float range and would become an infinity if
// narrowed, while the message has to quote it as -1e+300.
std::string set_message(double value) {
    const auto graph = live_graph();
    const live::OscReply reply = test::answer_request(*graph, {"/set", {std::string("t"), std::string("threshold"), value}});
    return reply.is_error() ? reply.error_text() : std::string();
}

const std::string below_zero = "threshold (input 1 of WT_SoftThreshold) must be a finite number, 0 or more, not ";

} // namespace

// Each expected text is matched as a part of the message, since the paths put different things in
// front of the shared words, such as the file name, the unit or the control.
TEST(InputRanges, EveryPathRefusesAValueOutsideTheInputsRangeInTheSameWords) {
    const test::ScratchDir dir;
    test::write_wav(dir / "in.wav", test::Wav{48000, {std::vector<float>(4096, 0.25f)}});
    // The messages are functions rather than strings, so each path runs inside the loop, under the
    // trace that names its case.
    const struct {
        const char *name;
        std::function<std::string()> message; // "" when taken
        std::string expected;                 // "" when it must be taken
    } cases[] = {
        {"a chain", [] { return chain_message("DWT frame=512 | WT_SoftThreshold threshold=-3.4e38 | IDWT frame=512"); },
         below_zero + "-3.4e+38"},
        {"a graph file", [] { return check_message(parse_graph_json(graph_text("-1e38"), "g.json")); },
         "g.json: unit \"t\" (WT_SoftThreshold): " + below_zero + "-1e+38"},
        {"a graph control's end",
         [] {
             // The written threshold 0.05 is valid and lies between -5 and 1, which leaves the
             // control's lower end as the only value to refuse.
             return check_message(parse_graph_json(
                 graph_text("0.05", R"(, "controls": [{"control": 1, "unit": "t", "input": 1, "min": -5, "max": 1}])"),
                 "g.json"));
         },
         "g.json: control 1: " + below_zero + "-5"},
        {"live /set", [] { return set_message(-3.4e38); }, "\"t\" (WT_SoftThreshold): " + below_zero + "-3.4e+38"},
        {"live /set beyond the float range", [] { return set_message(-1e300); }, below_zero + "-1e+300"},
        {"the command line",
         [&dir] {
             const auto r = test::run_norvane({"render", "--chain", "DWT frame=512 | WT_SoftThreshold threshold=-1 | IDWT frame=512",
                                               "-i", dir / "in.wav", "-o", dir / "o.wav"},
                                              dir);
             // Only status 2 yields the error text. Success or another failure gives an empty
             // string, which cannot contain the expected words, so the case fails.
             return r.status == 2 ? r.err : std::string();
         },
         below_zero + "-1"},
        {"a clip at a negative bound", [] { return chain_message("DWT frame=512 | WT_MagClip threshold=-2 | IDWT frame=512"); },
         "threshold (input 1 of WT_MagClip) must be a finite number, 0 or more, not -2"},
        {"a band share beyond 1", [] { return chain_message("DWT frame=512 | WT_FilterScale fraction=1.5 | IDWT frame=512"); },
         "fraction (input 1 of WT_FilterScale) must be a finite number, from -1 to 1, not 1.5"},
        {"a threshold of 0", [] { return chain_message("DWT frame=512 | WT_SoftThreshold threshold=0 | IDWT frame=512"); }, ""},
        {"a threshold that silences", [] { return set_message(1e9); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = c.message();
        // An empty expectation needs an exact comparison, because a search for an empty text
        // succeeds in any message and would hide a refusal. These cases show that the range
        // includes its end at 0 and still admits 1e9.
        if (c.expected.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_TRUE(contains(message, c.expected)) << message;
    }
}
