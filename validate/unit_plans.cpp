/*
 * Builds the fixed table of units the validator drives, on the first call of unit_plans(), and
 * hands out references and pointers into it. Each entry joins a unit's name to its role, its
 * parameters and whether it takes pool memory late. Lookups by name search the same table, so the
 * pointers they return stay valid until static destruction.
 */
#include "unit_plans.h"

namespace norvane::validate {

namespace {

std::vector<UnitPlan> make_plans() {
    const ParamPlan threshold{"threshold", 0.0f, 2.0f, {0.0f, -0.5f, 0.5f}};
    // Edges may lie outside low..high on purpose: the usual range here is 0 to 4, yet -2 and 1e9
    // are listed as well.
    const ParamPlan first_index{"first index", 0.0f, 4.0f, {-2.0f, 1.0f, 3.9f, 1e9f}};
    std::vector<UnitPlan> plans;
    // DWT's and IDWT's inputs are set from the configuration at
    // construction; their later changes, which must have no effect, are
    // drawn by the runner.
    plans.push_back({"DWT", Role::analysis, {}, false});
    plans.push_back({"IDWT", Role::resynthesis, {}, false});
    // These four take the same two parameters, so a change to either plan above changes all four.
    for (const char *name : {"WT_MagAbove", "WT_MagBelow", "WT_MagClip", "WT_SoftThreshold"})
        plans.push_back({name, Role::chain, {threshold, first_index}, false});
    plans.push_back({"WT_FilterScale",
                     Role::chain,
                     {{"fraction", -1.0f, 1.0f, {0.0f, 0.04f, 0.05f, 1.0f, -1.0f, 1.01f, -1.5f}}},
                     false});
    plans.push_back({"WT_Mul", Role::join, {}, false});
    plans.push_back({"WT_TimeWipe", Role::chain, {{"fraction", 0.0f, 1.0f, {0.0f, -0.5f, 0.5f, 1.0f, 1.01f}}}, false});
    plans.push_back({"WT_Freeze",
                     Role::chain,
                     {{"freeze", -1.0f, 1.0f, {0.0f, 0.0001f, 1.0f, -1.0f}},
                      {"level fraction", 0.0f, 1.0f, {0.0f, 0.5f, 0.99f, 1.0f, 2.0f}}},
                     true});
    plans.push_back({"WT_Onset",
                     Role::detector,
                     {{"threshold", 0.0f, 0.5f, {0.0f, -1.0f}},
                      {"minimum gap", 0.0f, 10.0f, {-3.0f, 0.0f, 1.0f, 2.7f}},
                      {"raw output", 0.0f, 1.0f, {0.5f, 0.51f, 0.0f, 1.0f}}},
                     true});
    plans.push_back({"WT_Transient",
                     Role::chain,
                     {{"path threshold", 0.0f, 4.0f, {0.0f, 1.5f}},
                      {"end threshold", 0.0f, 1.0f, {0.0f, 0.5f}},
                      {"mask output", -1.0f, 1.5f, {0.0f, 1.0f, 0.7f, -0.7f, -1.0f, 1.5f}}},
                     true});
    plans.push_back({"WT_ModulusSum", Role::detector, {}, false});
    return plans;
}

} // namespace

const std::vector<UnitPlan> &unit_plans() {
    static const std::vector<UnitPlan> plans = make_plans();
    return plans;
}

// The match is exact and case-sensitive. An unknown name gives null, which the caller must test
// before use.
const UnitPlan *find_plan(std::string_view name) {
    for (const UnitPlan &plan : unit_plans())
        if (plan.name == name) return &plan;
    return nullptr;
}

} // namespace norvane::validate
