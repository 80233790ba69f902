// The validator's checks, each proven on a module whose units commit one
// fault apiece (tests/fixtures/faulty_module.cpp).
#include "support/alloc_counter.h"

#include "validate.h"

#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace norvane::validate;

// The death test at the end opens this same module directly, without the validator.
const std::string faulty_module = std::string(NORVANE_FIXTURE_DIR) + "/fixture_faulty.so";

// Both validator tests start from these options. The report test then narrows the units and lowers
// the number of configurations.
ValidateOptions faulty_options() {
    ValidateOptions options;
    options.module_path = faulty_module;
    options.configurations = 10;
    options.stall_seconds = 2;
    options.jobs = 4; // the stalled unit's wait overlaps the others
    return options;
}

// The static local runs validate() once, on the first call, and later calls return the same
// result. The reference stays good until the program ends. The report test needs other options, so
// it does its own run.
const ValidationResult &faulty_run() {
    static const ValidationResult result = validate(faulty_options());
    return result;
}

// The pointer leads into result.units, so it is good only while the result lives and its units
// stay unchanged. A name that is not there gives nullptr, which the caller has to check.
const UnitResult *row(const ValidationResult &result, const std::string &unit) {
    for (const UnitResult &u : result.units)
        if (u.unit == unit) return &u;
    return nullptr;
}

// Looks for the text anywhere in any of the problem lines, so the expected fault need not be the
// first one reported.
bool mentions(const UnitResult &u, const std::string &text) {
    for (const std::string &p : u.problems)
        if (p.find(text) != std::string::npos) return true;
    return false;
}

// The switch in the first test turns each value into the evidence that its kind of fault must
// leave, either a tally counter, a phrase in the problem lines, or both.
enum class Check { allocation, leak, non_finite, chain_value, crash, stall, wrote_buffer };

TEST(ValidatorChecks, CatchEachFaultOfTheFaultyModule) {
    struct Case {
        const char *unit;
        Check check;
    };
    // The five allocation rows each go through a different allocation function, so a counter that
    // misses one of them fails on exactly that row.
    const Case cases[] = {
        {"WT_MagAbove", Check::allocation},      // malloc
        {"WT_MagBelow", Check::allocation},      // operator new
        {"WT_MagClip", Check::allocation},       // calloc
        {"WT_SoftThreshold", Check::allocation}, // realloc
        {"WT_FilterScale", Check::allocation},   // aligned_alloc
        {"WT_Freeze", Check::leak},
        {"WT_ModulusSum", Check::non_finite},    // a NaN output
        {"WT_Mul", Check::non_finite},           // an infinite coefficient
        {"WT_TimeWipe", Check::chain_value},
        {"WT_Onset", Check::crash},
        {"WT_Transient", Check::stall},
        {"IDWT", Check::wrote_buffer},
    };
    const ValidationResult &result = faulty_run();
    EXPECT_FALSE(result.passed());
    // Equal counts, together with the lookup by name below, mean that a unit added to the faulty
    // module needs a row here too.
    EXPECT_EQ(result.units.size(), std::size(cases)) << "the module registers exactly these";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        const UnitResult *u = row(result, c.unit);
        // Stops the test here, because every check after it dereferences u.
        ASSERT_NE(u, nullptr);
        EXPECT_GT(u->tally.failures, 0u);
        ASSERT_FALSE(u->problems.empty());
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // starts-with test: a problem of WT_Mul must open with "WT_Mul: ".
        EXPECT_EQ(u->problems.front().rfind(std::string(c.unit) + ": ", 0), 0u) << u->problems.front();
        EXPECT_NE(u->problems.front().find(" seed "), std::string::npos) << "names its configuration";
        switch (c.check) {
        case Check::allocation:
            // Without the counter (RealtimeSanitizer builds) the sanitizer
            // reports the allocation and ends the child process.
            if (norvane::test::allocation_counting_active()) {
                EXPECT_GT(u->tally.realtime_allocations, 0u);
                EXPECT_TRUE(mentions(*u, "system allocation(s) inside a calculation function"));
            } else {
                EXPECT_TRUE(mentions(*u, "died") || mentions(*u, "crashed")) << u->problems.front();
            }
            break;
        case Check::leak:
            EXPECT_GT(u->tally.leaked_blocks, 0u);
            EXPECT_TRUE(mentions(*u, "pool block(s) not returned"));
            break;
        // A NaN output and an infinite coefficient land in the same counter, so the count alone is
        // checked.
        case Check::non_finite: EXPECT_GT(u->tally.non_finite, 0u); break;
        case Check::chain_value: EXPECT_TRUE(mentions(*u, "chain value")); break;
        case Check::crash:
            // A plain build dies of the signal; a sanitizer reports it and
            // exits, or aborts.
            EXPECT_TRUE(mentions(*u, "crashed with signal") || mentions(*u, "died with exit status"))
                << u->problems.front();
            break;
        case Check::stall: EXPECT_TRUE(mentions(*u, "stalled")) << u->problems.front(); break;
        case Check::wrote_buffer: EXPECT_TRUE(mentions(*u, "changed a buffer it only reads")); break;
        }
    }
}

TEST(ValidatorChecks, ReportFailsTheRunAndListsTheFaults) {
    ValidateOptions options = faulty_options();
    options.units = {"WT_MagClip", "WT_Freeze"};
    // WT_Freeze has to show its fault within these three configurations, since its line is looked
    // for below.
    options.configurations = 3;
    std::ostringstream report;
    EXPECT_EQ(run_validation(options, report), 1);
    const std::string text = report.str();
    EXPECT_NE(text.find("faults (the first few of each unit):"), std::string::npos) << text;
    // The newline and two spaces tie the match to the start of an indented line, so the name
    // appearing elsewhere in the report does not count.
    EXPECT_NE(text.find("\n  WT_Freeze: "), std::string::npos) << text;
    EXPECT_NE(text.find("FAIL: "), std::string::npos) << text;
}

// The second, independent check: in a RealtimeSanitizer build, an
// allocation inside a calculation function marked nonblocking ends the
// process with the sanitizer's report.
TEST(RealtimeSanitizer, ReportsAnAllocationInANonblockingCalculationFunction) {
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
    // In this style the child process starts the test binary again and runs up to the death
    // statement, instead of going on from a bare fork, which is unreliable once other threads
    // exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto faulty = norvane::Module::open(faulty_module);
    // The block runs in the child process, so the parent never builds this world or graph. The
    // pattern is matched against what the child writes to stderr. WT_MagAbove is the unit whose
    // fault is a plain malloc, hence the name in the pattern.
    EXPECT_DEATH(
        {
            norvane::World world;
            world.buffers().allocate(0, 16);
            norvane::Graph graph(*faulty, world);
            graph.add_unit("WT_MagAbove", {norvane::Wire::constant(0)}, norvane::Rate::control);
            graph.step();
        },
        "RealtimeSanitizer: unsafe-library-call.*malloc");
    // Without this return a sanitizer build would run on into the skip below and be reported as
    // skipped.
    return;
#endif
#endif
    GTEST_SKIP() << "not a RealtimeSanitizer build";
}

} // namespace
