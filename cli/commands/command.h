// What every subcommand shares: the options of the whole program, the way
// a command is registered, and the module it runs.
#pragma once

#include "engine/module.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

namespace norvane::cli {

struct GlobalOptions {
    std::string module; // --module or NORVANE_MODULE; empty: search
};

// A registered subcommand and what runs once its options are parsed; `run`
// returns the exit status.
struct Command {
    CLI::App *app = nullptr;
    std::function<int()> run;
};

Command add_render_command(CLI::App &app, const GlobalOptions &global);
Command add_demo_command(CLI::App &app, const GlobalOptions &global);
Command add_onsets_command(CLI::App &app, const GlobalOptions &global);
Command add_denoise_command(CLI::App &app, const GlobalOptions &global);
Command add_units_command(CLI::App &app, const GlobalOptions &global);
Command add_check_command(CLI::App &app, const GlobalOptions &global);
Command add_validate_command(CLI::App &app, const GlobalOptions &global);

// Finds and opens the module, and checks that every unit it registers is
// one this program can describe.
std::unique_ptr<Module> open_module(const GlobalOptions &global);

// With `quiet`, the module's messages reach stderr only when they report
// an error; otherwise all of them do.
void quiet_module_messages(bool quiet);

// The wavelet kind that a --wavelet value names: a kind name (daub4, haar,
// ...) or a kind number from 0 to 41. Throws InputError for anything else.
int wavelet_option(const std::string &text);

// Notes for the user on stderr, unless --quiet.
void note(bool quiet, const std::string &text);

} // namespace norvane::cli
