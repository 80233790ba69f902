// norvane units: the units the loaded module registered, with their inputs.
#include "command.h"

#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"
#include "tools/analysis/transform_levels.h"

#include <cstdio>
#include <cstdlib>

namespace norvane::cli {

namespace {

// Prints a reference of the module's units on standard output. run_units walks the kinds that the
// loaded module registered, looks each one up in the catalogue for its texts, and lets print_unit
// write it. The tables of window and wavelet kinds and of scale levels follow where they help with
// the units shown. The frame and rate options affect the table of levels alone.
const char *rate_name(Rate rate) { return rate == Rate::audio ? "audio" : "control"; }

// The number before each input is its index, which graph files and chains accept in place of the
// label. Texts go through std::string because printf's %s needs a terminated string.
void print_unit(const UnitInfo &info) {
    std::printf("%s  (%s rate)\n  %s\n", std::string(info.name).c_str(), rate_name(info.default_rate),
                std::string(info.summary).c_str());
    for (std::size_t i = 0; i < info.inputs.size(); ++i) {
        const InputInfo &input = info.inputs[i];
        std::string label(input.label);
        if (!input.alias.empty()) label += " (" + std::string(input.alias) + ")";
        std::printf("  %zu  %-16s %-18s %s\n", i, label.c_str(), default_text(input).c_str(),
                    std::string(input.doc).c_str());
    }
    std::printf("  out  %s\n", std::string(info.output).c_str());
}

void print_kinds() {
    std::printf("\nWindow kinds: -1 none, 0 sine, 1 hann\n");
    std::printf("Wavelet kinds:");
    // Six kinds to a line: 0, 6, 12 and so on start a new one, which makes seven lines. The count
    // is written out here and has to follow the list of kinds.
    for (int kind = 0; kind < 42; ++kind)
        std::printf("%s%d %s", kind % 6 == 0 ? "\n  " : ", ", kind, wavelet_kind_name(kind).c_str());
    std::printf("\n");
}

// The units that work level by level, whose fractions a user turns into
// bands: with the full list and with these, the table of levels.
bool works_by_level(const std::string &unit) {
    for (const char *name : {"DWT", "IDWT", "WT_FilterScale", "WT_TimeWipe", "WT_Freeze", "WT_Transient"})
        if (unit == name) return true;
    return false;
}

// Which coefficients of a frame hold which part of the spectrum. The
// levels are the buffer's: a frame shorter than its buffer is transformed
// at the buffer's length.
void print_levels(int frame, double rate) {
    const int levels = transform_levels(static_cast<std::size_t>(frame));
    std::printf("\nScale levels of a transform of %d at %s Hz (--frame, --rate):\n", frame, format_number(rate).c_str());
    std::printf("  %5s  %-13s  %s\n", "level", "indices", "band (Hz)");
    // From the finest level down to the coarsest. Level j holds the indices from 2^j to 2^(j+1) -
    // 1: level 3 is 8 - 15, and level 0 is the single index 1.
    for (int j = levels - 1; j >= 0; --j) {
        const int first = 1 << j, last = 2 * first - 1;
        const std::string indices = first == last ? std::to_string(first) : std::to_string(first) + " - " + std::to_string(last);
        std::printf("  %5d  %-13s  %s%s\n", j, indices.c_str(), band_text(level_band(j, levels, rate)).c_str(),
                    j == levels - 1 ? " (finest)" : j == 0 ? " (coarsest)" : "");
    }
    // Index 0 belongs to no level, so it gets a row of its own, whose band ends where that of
    // level 0 begins.
    std::printf("  %5s  %-13s  0 - %s (the scaling coefficient: the frame's mean)\n", "", "0",
                hertz_text(level_band(0, levels, rate).low).c_str());
}

struct UnitsOptions {
    std::string only;
    int frame = 1024;
    double rate = 48000.0;
};

int run_units(const GlobalOptions &global, const UnitsOptions &o) {
    const std::string &only = o.only;
    const auto module = open_module(global);
    // Without a name there is nothing to miss, so the full list counts as found from the start.
    bool found = only.empty();
    if (only.empty()) std::printf("%zu units registered by %s\n", module->kinds().size(), module->path().c_str());
    for (const UnitKind &kind : module->kinds()) {
        if (!only.empty() && kind.name != only) continue;
        if (only.empty()) std::printf("\n");
        // The result is dereferenced at once, so a unit that the module registers needs its entry
        // in the catalogue.
        print_unit(*find_unit_info(kind.name));
        found = true;
    }
    // Gathered from all kinds, not just the one shown, so that a mistyped name can be answered
    // with a close one.
    std::vector<std::string> names;
    for (const UnitKind &kind : module->kinds()) names.push_back(kind.name);
    if (!found) throw InputError("\"" + only + "\": the module registers no such unit" + did_you_mean(only, names));
    // DWT and IDWT get both tables, WT_Freeze and the others in works_by_level only the levels,
    // and any other single unit neither.
    if (only.empty() || only == "DWT" || only == "IDWT") print_kinds();
    if (only.empty() || works_by_level(only)) print_levels(o.frame, o.rate);
    return 0;
}

} // namespace

// The options sit in a shared_ptr because CLI11 fills them by reference after this function has
// returned, and the action reads them later still.
Command add_units_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<UnitsOptions>();
    CLI::App *units = app.add_subcommand("units", "List the units the module registered, with their inputs");
    units->add_option("unit", options->only, "show only this unit: DWT, IDWT or a WT_ unit, as the full list names them")
        ->type_name("UNIT");
    units
        ->add_option("--frame", options->frame,
                     "the transform length (the buffer's frames) whose scale levels are shown in Hz (default 1024)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // Text that does not start with a number reads as 0 and fails the lower bound
                // below.
                const long n = std::strtol(text.c_str(), nullptr, 10);
                // A power of two has one bit set, so n & (n - 1) clears it to 0: 1024 & 1023 is 0,
                // while 1000 & 999 is 992. An empty string tells CLI11 that the value passed.
                return n >= 2 && n <= 65536 && (n & (n - 1)) == 0 ? "" : text + " is not a power of two from 2 to 65536";
            },
            "a power of two"));
    units->add_option("--rate", options->rate, "the sample rate the bands are given for (default 48000)")
        ->type_name("HZ")
        ->check(finite_number)
        ->check(CLI::Range(1.0, 1e6));
    units->footer(help_footer("Inputs are listed by index and label; in graph files and chains they can be given "
                              "either way. The full list, and the units that work level by level, end with the "
                              "band in Hz each scale level of a frame holds.",
                              {{"norvane units", "all thirteen units, the window and the wavelet kinds"},
                               {"norvane units WT_Freeze", "one unit"},
                               {"norvane units WT_FilterScale --frame 2048 --rate 44100",
                                "one unit, and the bands of a 2048 transform at 44.1 kHz"}}));
    return {units, [&global, options] { return run_units(global, *options); }};
}

} // namespace norvane::cli
