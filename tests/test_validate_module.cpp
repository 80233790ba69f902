// The validator on the module itself: a short run over every unit passes,
// covers the matrix and reproduces from its seed; bad requests are errors.
#include "soak.h"
#include "validate.h"

#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace norvane::validate;

// The common starting point of these tests: the real module and a number of configurations for
// each unit, not for the whole run. Each test then changes the copy it gets, and what it leaves
// alone keeps the default of ValidateOptions.
ValidateOptions module_options(std::uint64_t configurations) {
    ValidateOptions options;
    options.module_path = NORVANE_MODULE_PATH;
    options.configurations = configurations;
    return options;
}

TEST(ValidatorOnModule, ShortRunOverEveryUnitPasses) {
    const ValidationResult result = validate(module_options(16));
    std::ostringstream report;
    print_report(result, report);
    EXPECT_TRUE(result.passed()) << report.str();
    // An assertion rather than an expectation, so that a wrong number of units ends the test
    // before the totals below are built from an incomplete list.
    ASSERT_EQ(result.units.size(), 13u);
    Tally all;
    for (const UnitResult &u : result.units) {
        SCOPED_TRACE(u.unit);
        EXPECT_EQ(u.tally.configurations, 16u);
        EXPECT_GT(u.tally.blocks, 0u);
        EXPECT_GT(u.tally.inputs, 0u);
        all.add(u.tally);
    }
    // One bit for each block size, bit k for 2^k: 0x7F8 has bits 3 to 10 set, which are 8, 16 and
    // so on to 1024. The tallies of all units are joined first, so a single unit need not meet
    // every size, but a size outside the range would break the equality.
    EXPECT_EQ(all.block_sizes, 0x7F8u) << "every block size from 8 to 1024";
    // This count must be above zero while the report says 0 faults, so pool faults are tallied
    // apart from the faults that decide the verdict. The sum alone is checked: one unit may have
    // none.
    EXPECT_GT(all.pool_faults, 0u);
    EXPECT_NE(report.str().find("PASS: 0 fault(s)"), std::string::npos) << report.str();
}

TEST(ValidatorOnModule, RunsTheMatrixWithThreadsAndTheSameConfigurations) {
    // The lazily allocating units and the multiplier, each beside companion
    // chains of its own kind on four threads: the same configurations are
    // built (the companions draw from a noise of their own; the changes
    // between blocks may pick their buffers too) and still pass.
    ValidateOptions options = module_options(12);
    options.units = {"WT_Freeze", "WT_Onset", "WT_Transient", "WT_Mul", "DWT"};
    options.isolate = false;
    const ValidationResult alone = validate(options);
    // The thread count is the one option that differs between the two runs, so a difference in the
    // results comes from the companions.
    options.threads = 4;
    const ValidationResult together = validate(options);
    std::ostringstream report;
    print_report(together, report);
    EXPECT_TRUE(together.passed()) << report.str();
    ASSERT_EQ(together.units.size(), alone.units.size());
    for (std::size_t u = 0; u < alone.units.size(); ++u) {
        SCOPED_TRACE(alone.units[u].unit);
        EXPECT_EQ(together.units[u].tally.configurations, 12u);
        EXPECT_GT(together.units[u].tally.blocks, 0u);
        // Equal refusals are the sign that both runs were offered the same configurations. Blocks
        // are only required to be above zero, not equal, because the changes between blocks may
        // differ.
        EXPECT_EQ(together.units[u].tally.refused, alone.units[u].tally.refused);
    }
}

TEST(ValidatorOnModule, SameSeedSameRun) {
    // Runs the validator afresh for a seed and returns four counts as its fingerprint. The at()
    // calls throw if a unit's result is absent, which fails the test instead of reading past the
    // end.
    auto blocks_and_inputs = [](std::uint64_t seed) {
        ValidateOptions options = module_options(6);
        options.seed = seed;
        options.units = {"WT_Transient", "IDWT"};
        const ValidationResult r = validate(options);
        return std::vector<std::uint64_t>{r.units.at(0).tally.blocks, r.units.at(0).tally.inputs,
                                          r.units.at(1).tally.blocks, r.units.at(1).tally.inputs};
    };
    EXPECT_EQ(blocks_and_inputs(7), blocks_and_inputs(7));
    // Without this a validator that ignored its seed would pass the line above. One differing
    // count out of the four is enough.
    EXPECT_NE(blocks_and_inputs(7), blocks_and_inputs(8));
}

TEST(ValidatorOnModule, BadRequestsAreErrors) {
    struct Case {
        std::string module;
        std::vector<std::string> units;
        std::string error;
    };
    const std::string fixtures = NORVANE_FIXTURE_DIR;
    const Case cases[] = {
        {"/nonexistent/module.so", {}, "cannot load module"},
        {NORVANE_MODULE_PATH, {"WT_Nothing"}, "unknown unit 'WT_Nothing'"},
        {fixtures + "/fixture_allocating.so", {}, "registers none of the thirteen units"},
        {fixtures + "/fixture_faulty.so", {"DWT"}, "does not register DWT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        ValidateOptions options = module_options(1);
        options.module_path = c.module;
        options.units = c.units;
        const ValidationResult r = validate(options);
        EXPECT_FALSE(r.passed());
        // Exactly one error per bad request, and an assertion because the next line reads the
        // first element.
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find(c.error), std::string::npos) << r.errors[0];
    }
}

TEST(Soak, AllUnitsTogetherStayFiniteBoundedAndConstantInThePool) {
    SoakOptions options;
    options.module_path = NORVANE_MODULE_PATH;
    options.minutes = 0.25;
    const SoakResult r = run_soak(options);
    std::ostringstream text;
    print_soak(options, r, text);
    EXPECT_TRUE(r.passed()) << text.str();
    EXPECT_EQ(r.blocks, 11250u); // 15 s at 48 kHz in blocks of 64
    EXPECT_GT(r.frames, 2000u);
    EXPECT_GT(r.steady_pool_blocks, 0u);
    // Silence would also be finite and bounded, so the run must have produced some sound.
    EXPECT_GT(r.peak_output, 0.0f);
    EXPECT_TRUE(r.left_out.empty()) << text.str();
}

// The soak runs every kind the module registers; a graph that lacks some
// names them, in registration order.
TEST(Soak, NamesTheRegisteredUnitsAGraphLeavesOut) {
    const auto module = norvane::Module::open(NORVANE_MODULE_PATH);
    norvane::WorldOptions options;
    options.num_buffers = 1;
    norvane::World world(options);
    // Buffer 0 with 1024 frames matches the buffer number and the frame size given to the DWT
    // below. The graph is built but never run, since only its list of units matters.
    world.buffers().allocate(0, 1024);
    norvane::Graph graph(*module, world);
    const auto c = [](float v) { return norvane::Wire::constant(v); };
    const norvane::SignalId in = graph.add_signal(norvane::Rate::audio);
    const norvane::UnitId dwt = graph.add_unit(
        "DWT", {c(0), norvane::Wire::signal(in), c(0.5f), c(0), c(0), c(1024), c(0)}, norvane::Rate::audio);
    graph.add_unit("IDWT", {norvane::Wire::unit(dwt), c(0), c(1024), c(0)}, norvane::Rate::audio);
    // The thirteen units less DWT and IDWT, which the graph holds. Comparing vectors checks the
    // order as well as the names.
    const std::vector<std::string> expected{"WT_MagAbove", "WT_MagBelow",  "WT_MagClip",   "WT_SoftThreshold",
                                            "WT_FilterScale", "WT_Mul",    "WT_TimeWipe",  "WT_Freeze",
                                            "WT_Onset",    "WT_Transient", "WT_ModulusSum"};
    EXPECT_EQ(kinds_left_out(*module, graph), expected);
}

} // namespace
