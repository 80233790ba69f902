// What the validator knows of each of the thirteen units: its place in a
// graph, the inputs it reads after its chain inputs, and the usual range
// and telling edge values of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::validate {

enum class Role {
    analysis,    // DWT: audio in, chain value out
    resynthesis, // IDWT: chain in, audio out
    chain,       // a WT_ processor: chain in, frame changed in place, chain out
    join,        // WT_Mul: two chains in, the first passed on
    detector,    // WT_Onset, WT_ModulusSum: chain in, control value out
};

struct ParamPlan {
    std::string label;
    float low = 0;             // usual range, drawn from uniformly
    float high = 1;
    std::vector<float> edges;  // values at which the unit's behaviour turns
};

struct UnitPlan {
    std::string name;
    Role role = Role::chain;
    std::vector<ParamPlan> params; // the inputs after the chain input(s)
    bool lazy = false;             // takes pool memory on its first frame
};

// All thirteen, in registration order.
const std::vector<UnitPlan> &unit_plans();
const UnitPlan *find_plan(std::string_view name);

// Number of chain inputs that come before the parameters.
inline int chain_inputs(const UnitPlan &plan) {
    switch (plan.role) {
    case Role::analysis: return 0;
    case Role::join: return 2;
    default: return 1;
    }
}

// Whether the unit passes a chain value on (and so must pass exactly its
// input, or -1).
inline bool passes_chain(const UnitPlan &plan) { return plan.role == Role::chain || plan.role == Role::join; }

} // namespace norvane::validate
