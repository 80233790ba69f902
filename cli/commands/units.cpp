// norvane units: the units the loaded module registered, with their inputs.
#include "command.h"

#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"

#include <cstdio>

namespace norvane::cli {

namespace {

const char *rate_name(Rate rate) { return rate == Rate::audio ? "audio" : "control"; }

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
    for (int kind = 0; kind < 42; ++kind)
        std::printf("%s%d %s", kind % 6 == 0 ? "\n  " : ", ", kind, wavelet_kind_name(kind).c_str());
    std::printf("\n");
}

int run_units(const GlobalOptions &global, const std::string &only) {
    const auto module = open_module(global);
    bool found = only.empty();
    if (only.empty()) std::printf("%zu units registered by %s\n", module->kinds().size(), module->path().c_str());
    for (const UnitKind &kind : module->kinds()) {
        if (!only.empty() && kind.name != only) continue;
        if (only.empty()) std::printf("\n");
        print_unit(*find_unit_info(kind.name));
        found = true;
    }
    std::vector<std::string> names;
    for (const UnitKind &kind : module->kinds()) names.push_back(kind.name);
    if (!found) throw InputError("\"" + only + "\": the module registers no such unit" + did_you_mean(only, names));
    if (only.empty() || only == "DWT" || only == "IDWT") print_kinds();
    return 0;
}

} // namespace

Command add_units_command(CLI::App &app, const GlobalOptions &global) {
    auto only = std::make_shared<std::string>();
    CLI::App *units = app.add_subcommand("units", "List the units the module registered, with their inputs");
    units->add_option("unit", *only, "show only this unit: DWT, IDWT or a WT_ unit, as the full list names them")
        ->type_name("UNIT");
    units->footer(help_footer("Inputs are listed by index and label; in graph files and chains they can be given "
                              "either way.",
                              {{"norvane units", "all thirteen units, the window and the wavelet kinds"},
                               {"norvane units WT_Freeze", "one unit"}}));
    return {units, [&global, only] { return run_units(global, *only); }};
}

} // namespace norvane::cli
