// Running one configuration of one unit: a plain run (randomized blocks in
// a pipeline or fed by the host) or a pool-exhaustion sweep.
#pragma once

#include "config.h"
#include "rig.h"
#include "unit_plans.h"

#include "engine/module.h"

#include <chrono>

namespace norvane::validate {

using Clock = std::chrono::steady_clock;

struct RunContext {
    const Module &module;
    const UnitPlan &plan;
    bool have_pipeline;         // the module has DWT and IDWT to build pipelines from
    Clock::time_point deadline; // a configuration still running then stops early
};

void run_configuration(const RunContext &context, const Config &config, Findings &findings);

// The sweep: every pool allocation of the unit's construction (and, for
// the lazy units, of its first frame) refused in turn.
void run_exhaustion(const RunContext &context, const Config &config, Findings &findings);

// Shared by both: the checks after each block.
void check_allocations(std::uint64_t made, const Config &config, Findings &findings, std::uint64_t block);
void check_leaks(std::size_t live, const Config &config, Findings &findings);
// Whether a chain processor's output is what the protocol demands for its
// input: the input itself, bit for bit, when not negative, else -1.
bool chain_output_ok(float input, float output);

} // namespace norvane::validate
