// The controls section of graph files: what maps a front-end's generic
// controls onto unit inputs, the mistakes it refuses with a message that
// names them, and the command line reading the same files.
#include "support/cli_support.h"
#include "support/harness.h"

#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norvane;

namespace {

// The controls text is pasted in unquoted as the value of "controls", so a caller can pass
// something that is not a list. Unit "a" gives its inputs by position and "t" by label. On "t",
// input 0 is therefore wired to "a", input 1 holds the constant 0.05, and input 2 is left
// unwritten; the tests below depend on these three states.
std::string graph_with(const std::string &controls) {
    return R"({"buffers": [{"frames": 1024}], "units": [
      {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 0]},
      {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.05}},
      {"id": "y", "unit": "IDWT", "inputs": ["t", 0, 1024, 0]}],
      "outputs": ["y"], "controls": )" + controls + "}";
}

// The entries mix both ways of naming an input, and the parsed graph must hold plain indices for
// either.
TEST(GraphControls, MapsControlsOntoInputsByLabelOrIndex) {
    const GraphDesign graph = parse_graph_json(
        graph_with(R"([{"control": 3, "name": "Threshold", "unit": "t", "input": "threshold", "min": 0, "max": 0.2},
                       {"control": 8, "unit": "t", "input": 2, "min": 1, "max": 64},
                       {"control": 3, "unit": "a", "input": "hop", "min": 0.25, "max": 1}])"),
        "g.json");
    // A refusal here is thrown as an InputError, which would end the test, so going on to the
    // expectations means the mappings were accepted.
    check_graph(graph, test::module(), 1);
    // One control may set several inputs.
    ASSERT_EQ(graph.controls.size(), 3u);
    // Entries keep the order of the file: the second use of control 3 stays third and is not
    // merged with the first.
    EXPECT_EQ(graph.controls[2].control, 3);
    EXPECT_EQ(graph.controls[2].unit, "a");
    EXPECT_EQ(graph.controls[0].control, 3);
    EXPECT_EQ(graph.controls[0].name, "Threshold");
    EXPECT_EQ(graph.controls[0].unit, "t");
    // The label "threshold" has become index 1, because "chain" takes index 0.
    EXPECT_EQ(graph.controls[0].input, 1);
    EXPECT_FLOAT_EQ(graph.controls[0].maximum, 0.2f);
    EXPECT_EQ(graph.controls[1].input, 2);
    EXPECT_FLOAT_EQ(graph.controls[1].minimum, 1.0f);
    // The name is optional; an entry without one is accepted and leaves the string empty.
    EXPECT_TRUE(graph.controls[1].name.empty());
}

// Each text goes through parsing and then checking, and either step may refuse it. What counts is
// that the message points at the faulty entry, value or unit.
TEST(GraphControls, MistakesAreRefusedByName) {
    struct Case {
        const char *what;
        std::string controls;
        std::vector<std::string> expected;
    };
    // Most ranges are tested one step past their end: control 9 where 8 is the last, input 3 where
    // "t" has 0 to 2. The duplicate case writes the same input once as 1 and once as "threshold",
    // so it is caught only if labels are resolved before the comparison.
    const std::vector<Case> cases = {
        {"not a list", R"({"control": 1})", {"controls must be a list"}},
        {"control out of range", R"([{"control": 9, "unit": "t", "input": 1, "min": 0, "max": 1}])",
         {"controls[0].control", "1 to 8", "9"}},
        {"missing field", R"([{"control": 1, "unit": "t", "min": 0, "max": 1}])", {"controls[0]", "no \"input\""}},
        {"unknown field", R"([{"control": 1, "unit": "t", "input": 1, "min": 0, "max": 1, "step": 2}])",
         {"unknown field \"step\""}},
        {"unknown unit", R"([{"control": 1, "unit": "tt", "input": 1, "min": 0, "max": 1}])",
         {"\"tt\" is no unit", "did you mean \"t\""}},
        {"unknown label", R"([{"control": 1, "unit": "t", "input": "treshold", "min": 0, "max": 1}])",
         {"WT_SoftThreshold has no input labelled \"treshold\""}},
        {"index out of range", R"([{"control": 1, "unit": "t", "input": 3, "min": 0, "max": 1}])",
         {"controls[0].input", "0 to 2"}},
        {"min not a number", R"([{"control": 1, "unit": "t", "input": 1, "min": "low", "max": 1}])",
         {"controls[0].min must be a finite number"}},
        {"input set by two controls",
         R"([{"control": 2, "unit": "t", "input": 1, "min": 0, "max": 1}, {"control": 5, "unit": "t", "input": "threshold", "min": 0, "max": 1}])",
         {"control 5", "unit \"t\", input 1 is set by an earlier control too"}},
        {"input wired to a unit", R"([{"control": 1, "unit": "t", "input": "chain", "min": 0, "max": 1}])",
         {"control 1", "unit \"t\" (WT_SoftThreshold), input 0", "only set a constant input"}},
        {"input wired to a channel", R"([{"control": 1, "unit": "a", "input": "in", "min": 0, "max": 1}])",
         {"control 1", "unit \"a\" (DWT), input 1", "only set a constant input"}},
        // The control starts at the file's value, so that must be in range.
        {"written value outside the range", R"([{"control": 4, "unit": "t", "input": "threshold", "min": 0.1, "max": 0.2}])",
         {"control 4", "unit \"t\" (WT_SoftThreshold), input 1 is 0.05, outside the control's min 0.1 to max 0.2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const GraphDesign graph = parse_graph_json(graph_with(c.controls), "g.json");
            check_graph(graph, test::module(), 1);
            // Reached only when neither call throws. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const InputError &e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this requires
            // the file name to be the prefix of the message.
            EXPECT_EQ(message.rfind("g.json: ", 0), 0u) << message;
            // Every part is looked for on its own, so neither their order nor the words between
            // them are fixed.
            for (const std::string &part : c.expected)
                EXPECT_NE(message.find(part), std::string::npos) << "missing: " << part << "\n" << message;
        }
    }
}

#ifdef NORVANE_CLI_PATH
TEST(GraphControls, TheCommandLineChecksAndRendersTheSameFiles) {
    const test::ScratchDir dir;
    test::write_text(dir / "g.json",
                     graph_with(R"([{"control": 1, "name": "Threshold", "unit": "t", "input": "threshold", "min": 0, "max": 0.2}])"));
    // One channel of 4096 samples, which is four frames of 1024, feeds the "in:0" of the graph.
    test::write_wav(dir / "in.wav", {48000, {std::vector<float>(4096, 0.1f)}});
    const test::CommandResult checked = test::run_norvane({"check", dir / "g.json"}, dir);
    ASSERT_EQ(checked.status, 0) << checked.err;
    // The starting value 0.05 is not in the control entry; it has to come from the threshold
    // written on the unit.
    EXPECT_NE(checked.out.find("control 1 Threshold: t.threshold from 0 to 0.2, starting at 0.05"), std::string::npos)
        << checked.out;
    const test::CommandResult rendered =
        test::run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "out.wav"}, dir);
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    // The same mistake as "input wired to a unit" above, now expected to end the render with
    // status 2 and the same words on the error stream.
    test::write_text(dir / "bad.json", graph_with(R"([{"control": 1, "unit": "t", "input": "chain", "min": 0, "max": 1}])"));
    const test::CommandResult refused =
        test::run_norvane({"render", dir / "bad.json", "-i", dir / "in.wav", "-o", dir / "out2.wav"}, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("only set a constant input"), std::string::npos) << refused.err;
}
#endif

} // namespace
