/*
 * Holds a fixed table describing the units, and answers lookups in it by unit name and input
 * label. build_catalog() fills the table once, on the first call of unit_catalog(), and the other
 * functions read that one copy. An input's position in its list is its index, which find_input()
 * returns, so the order of the entries carries meaning. check_catalog_covers() compares the table
 * with the kinds a module registered.
 */
#include "tools/graph/unit_catalog.h"
#include "tools/graph/shown_name.h"

#include "engine/error.h"
#include "engine/module.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/suggest.h"

namespace norvane {

namespace {

// Inputs shared by several units.
constexpr InputInfo chain_input{"chain", "", InputKind::chain, std::nullopt, "chain value from the unit before"};
// No default value, so default_text() shows it as "required" in the units that share this entry.
constexpr InputInfo threshold_input{"threshold", "", InputKind::number, std::nullopt,
                                    "threshold t, in the units of the coefficients"};
// The default of 1 leaves index 0, the scaling coefficient, untouched; a user who wants it
// processed gives 0.
constexpr InputInfo first_input{"first", "", InputKind::number, 1.0f,
                                "index of the first coefficient worked on (1 spares the scaling coefficient)"};

// Entries are positional aggregates: name, summary, rate, role, inputs, output. The text fields
// are views of string literals, which live as long as the program, so the entries may be copied
// and returned freely.
std::vector<UnitInfo> build_catalog() {
    std::vector<UnitInfo> units;
    // The indices run buffer 0, in 1, hop 2, window 3, unused 4, frame 5, wavelet 6. The entry
    // that is not read has to stay, since removing it would shift frame and wavelet down by one. A
    // hop of 0.5 with a frame of 1024 samples starts a new frame every 512 samples.
    units.push_back(
        {"DWT",
         "cuts audio into overlapping frames and writes each frame's wavelet transform into a buffer",
         Rate::audio,
         ChainRole::source,
         {
             {"buffer", "", InputKind::buffer, std::nullopt, "number of the buffer that receives the frames"},
             {"in", "", InputKind::audio, std::nullopt, "the signal to analyse"},
             {"hop", "", InputKind::number, 0.5f, "hop as a fraction of the frame size, 0 to 1"},
             {"window", "", InputKind::window, 0.0f, "window kind: -1 none, 0 sine, 1 hann"},
             {"unused", "", InputKind::number, 0.0f, "not read"},
             {"frame", "", InputKind::number, 0.0f, "frame size in samples, a power of two; 0 uses the whole buffer"},
             {"wavelet", "", InputKind::wavelet, 0.0f, "wavelet kind, 0 to 41 (see below)"},
         },
         "chain value: the buffer number in blocks with a new frame, -1 in the others"});
    // The window and wavelet defaults equal those of the DWT entry, so a chain that names neither
    // gets the same kinds at both ends.
    units.push_back({"IDWT",
                     "transforms frames back to audio and overlap-adds them",
                     Rate::audio,
                     ChainRole::sink,
                     {
                         chain_input,
                         {"window", "", InputKind::window, 0.0f, "window kind: -1 none, 0 sine, 1 hann"},
                         {"frame", "", InputKind::number, 0.0f, "frame size in samples; 0 uses the whole buffer"},
                         {"wavelet", "", InputKind::wavelet, 0.0f, "wavelet kind, as at the DWT"},
                     },
                     "audio"});
    // A view of a literal, so the copies stored in the entries outlast this local variable.
    const std::string_view chain_out = "chain value, passed on";
    // Reaching the threshold counts as above: at threshold 0.5 a magnitude of exactly 0.5 is kept
    // here and dropped by WT_MagBelow.
    units.push_back({"WT_MagAbove",
                     "keeps the coefficients whose magnitude reaches the threshold",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input, threshold_input, first_input},
                     chain_out});
    units.push_back({"WT_MagBelow",
                     "keeps the coefficients whose magnitude stays below the threshold",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input, threshold_input, first_input},
                     chain_out});
    units.push_back({"WT_MagClip",
                     "limits the coefficients to -threshold .. threshold",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input, threshold_input, first_input},
                     chain_out});
    units.push_back({"WT_SoftThreshold",
                     "shrinks every coefficient toward zero by the threshold (denoising)",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input, threshold_input, first_input},
                     chain_out});
    // The sign picks the end and the size picks the share: 0.25 silences the coarsest quarter of
    // the levels, -0.25 the finest quarter.
    units.push_back({"WT_FilterScale",
                     "silences whole scale levels: a share of the coarsest (fraction > 0) or the finest (< 0)",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input,
                      {"fraction", "", InputKind::number, std::nullopt,
                       "-1 to 1: above 0 the share of levels zeroed from the coarse end, below 0 from the fine end"}},
                     chain_out});
    // The alias lets the label "chain" find index 0 here as it does in the other units that take a
    // chain. chain_b has no alias, so it must be named in full.
    units.push_back({"WT_Mul",
                     "multiplies chain A's detail coefficients by the magnitudes of chain B's (cross-synthesis)",
                     Rate::control,
                     ChainRole::processor,
                     {{"chain_a", "chain", InputKind::chain, std::nullopt, "the frame that is changed and passed on"},
                      {"chain_b", "", InputKind::chain, std::nullopt, "the frame whose magnitudes multiply it"}},
                     "chain value of chain A, in blocks in which both chains bring a frame"});
    units.push_back(
        {"WT_TimeWipe",
         "silences the same leading share of every scale level",
         Rate::control,
         ChainRole::processor,
         {chain_input, {"fraction", "", InputKind::number, std::nullopt, "0 to 1: share of each level zeroed"}},
         chain_out});
    units.push_back({"WT_Freeze",
                     "holds the coarse levels of the last frame recorded while freeze is above 0",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input,
                      {"freeze", "", InputKind::number, std::nullopt, "above 0 freezes, 0 or below records"},
                      {"levels", "", InputKind::number, 0.5f, "share of the levels, from the coarsest, held"}},
                     chain_out});
    // Has its own threshold entry because the value is compared with a mean absolute difference,
    // not with single coefficients as in the shared one. As a detector it puts out a control
    // value, so no further chain unit can follow it.
    units.push_back(
        {"WT_Onset",
         "reports onsets: frames whose mean absolute change exceeds the threshold",
         Rate::control,
         ChainRole::detector,
         {chain_input,
          {"threshold", "", InputKind::number, std::nullopt, "an onset needs a mean absolute difference above this"},
          {"gap", "", InputKind::number, 0.0f, "minimum gap between onsets, in frames"},
          {"raw", "", InputKind::number, 0.0f, "above 0.5 outputs the mean absolute difference"}},
         "1 in a frame with an onset, 0 in other frames (raw: the mean absolute difference)"});
    // Both thresholds are required: one tests the sum along a path, the other the coefficient at
    // its end.
    units.push_back({"WT_Transient",
                     "keeps the coefficients on strong paths through the tree of scale levels",
                     Rate::control,
                     ChainRole::processor,
                     {chain_input,
                      {"path_threshold", "", InputKind::number, std::nullopt, "least sum of magnitudes along a path"},
                      {"end_threshold", "", InputKind::number, std::nullopt,
                       "least magnitude of the coefficient that ends a kept path"},
                      {"mask", "", InputKind::number, 0.0f, "non-zero writes the 0/1 mask instead"}},
                     chain_out});
    units.push_back({"WT_ModulusSum",
                     "sums the magnitudes of all coefficients of each frame (a level meter)",
                     Rate::control,
                     ChainRole::detector,
                     {chain_input},
                     "sum of magnitudes of the latest frame"});
    return units;
}

} // namespace

// Built on the first call; C++ makes this initialisation run once even when threads race to it.
// The vector is const afterwards, so pointers and references to its entries stay valid until the
// program exits.
const std::vector<UnitInfo> &unit_catalog() {
    static const std::vector<UnitInfo> catalog = build_catalog();
    return catalog;
}

const UnitInfo *find_unit_info(std::string_view name) {
    for (const UnitInfo &unit : unit_catalog())
        if (unit.name == name) return &unit;
    return nullptr;
}

// The list of names is built only on the failing path. The suggestion is worked out from the name
// as given, while the message shows it through shown_name(), escaped and shortened.
const UnitInfo &known_unit_info(const std::string &name, const std::string &where) {
    if (const UnitInfo *info = find_unit_info(name)) return *info;
    std::vector<std::string> names;
    for (const UnitInfo &unit : unit_catalog())
        names.emplace_back(unit.name);
    throw InputError(where + ": unknown unit \"" + shown_name(name) + "\"" + did_you_mean(name, names) +
                     "; `norvane units` lists them");
}

// For WT_Mul, both "chain_a" and "chain" give 0. The test for an empty alias matters: without it
// an empty label would match the first input that has no alias. The result is an optional because
// index 0 is a valid answer.
std::optional<std::size_t> find_input(const UnitInfo &unit, std::string_view label) {
    for (std::size_t i = 0; i < unit.inputs.size(); ++i)
        if (unit.inputs[i].label == label || (!unit.inputs[i].alias.empty() && unit.inputs[i].alias == label)) return i;
    return std::nullopt;
}

std::string input_labels(const UnitInfo &unit) {
    std::string labels;
    for (const InputInfo &input : unit.inputs) {
        if (!labels.empty()) labels += ", ";
        labels += input.label;
    }
    return labels;
}

// Window and wavelet defaults are stored as floats but stand for kind numbers, so they are cast
// and named: 0 reads "default sine" for a window and "default daub4" for a wavelet.
std::string default_text(const InputInfo &input) {
    if (!input.default_value) return "required";
    const int whole = static_cast<int>(*input.default_value);
    if (input.kind == InputKind::window) return "default " + window_kind_name(whole);
    if (input.kind == InputKind::wavelet) return "default " + wavelet_kind_name(whole);
    return "default " + format_number(*input.default_value);
}

// Gathers the unknown names before throwing, so one message lists them all. The check runs one
// way: a catalog entry that the module does not register raises nothing.
void check_catalog_covers(const Module &module) {
    std::string missing;
    for (const UnitKind &kind : module.kinds()) {
        if (find_unit_info(kind.name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += kind.name;
    }
    if (!missing.empty())
        throw Error(module.path() + " registers units that this norvane does not know: " + missing +
                    " (use a norvane built with this module)");
}

} // namespace norvane
