// What every subcommand shares: the options of the whole program, the way
// a command is registered, and the module it runs.
#pragma once

#include "engine/module.h"

#include <CLI/CLI.hpp>

#include "tools/graph/graph_design.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <memory>
#include <string>

namespace norvane::cli {

struct GlobalOptions {
    std::string module;           // --module or NORVANE_MODULE; empty: search
    std::uint64_t max_memory = 0; // --max-memory in bytes; 0: default_memory_limit()
    bool quiet = false;           // -q of a command that has no quiet flag of its own
};

// What every command takes besides its own options: --module (which may
// also come before the command) and, unless the command has its own,
// -q/--quiet into `global.quiet`.
void add_common_options(CLI::App &command, GlobalOptions &global);

// One example of a command's use, for the end of its --help: the command
// line and what it does.
struct HelpExample {
    std::string command;
    std::string what;
};

// The end of a command's --help: `notes` (may be empty), then the examples.
// Inline, as the live host's own program uses it without the commands.
inline std::string help_footer(const std::string &notes, std::initializer_list<HelpExample> examples) {
    std::string text = notes;
    if (examples.size() == 0) return text;
    if (!text.empty()) text += "\n\n";
    text += examples.size() == 1 ? "Example:" : "Examples:";
    for (const HelpExample &example : examples) text += "\n  " + example.command + "\n      " + example.what;
    return text;
}

// The values a --wavelet option takes, for its description.
extern const char *const wavelet_values_text;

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
Command add_examples_command(CLI::App &app, const GlobalOptions &global);
Command add_live_command(CLI::App &app, const GlobalOptions &global);

// `norvane help [COMMAND]`, and a first word that names no command, which
// CLI11 would only call a missing subcommand: the exit status when the
// command line is one of those (after printing the help or the message),
// nothing when it is for app.parse().
std::optional<int> answer_help_or_unknown_command(const CLI::App &app, int argc, char **argv);

// Finds and opens the module, and checks that every unit it registers is
// one this program can describe.
std::unique_ptr<Module> open_module(const GlobalOptions &global);

// With `quiet`, the module's messages reach stderr only when they report
// an error; otherwise all of them do.
void quiet_module_messages(bool quiet);

// With `quiet` (--quiet), the library's warnings (bad samples, a short
// file, clipping) are not printed; otherwise they go to stderr.
void quiet_warnings(bool quiet);

// The wavelet kind that a --wavelet value names: a kind name (daub4, haar,
// ...) or a kind number from 0 to 41. Throws InputError for anything else.
int wavelet_option(const std::string &text);

// For every option that takes a number: CLI11's range checks compare, and
// NaN fails every comparison, so "nan" would pass them. Refuses NaN and
// the infinities (no option has a use for one); a text that is not a
// number at all is left for the option's own conversion to refuse. Put it
// before the option's range check.
extern const CLI::Validator finite_number;

// For an option naming a file: an empty name is refused at once, naming
// the option, rather than when the file fails to open.
extern const CLI::Validator file_name;

// For --unit options: a unit name the tools know, with a suggestion for a
// misspelt one.
extern const CLI::Validator unit_name;

// Warns on stderr, unless --quiet, of each constant input that the unit
// reads by its own rules rather than as written (mapped_input_warnings),
// of each DWT and IDWT that disagree on the wavelet, frame or window
// (frame_pair_warnings), and of each output that is a control signal
// rather than audio (control_output_messages).
void warn_about_graph(const GraphDesign &graph, bool quiet);

// For a command that prints data on standard output, before any work:
// refuses (InputError) a standard output that is closed or that is one of
// `inputs` (`norvane onsets a.wav >> a.wav` would write into what it reads).
void check_standard_output_for(const std::vector<std::string> &inputs);

// Notes for the user on stderr, unless --quiet.
void note(bool quiet, const std::string &text);

} // namespace norvane::cli
