/*
 * Answers some command lines before CLI11 parses them, and holds the helpers that the subcommands
 * call as they start. The early answer finds the command word, prints help or an error for a word
 * that names no command, and otherwise returns nothing so that normal parsing goes on. A command
 * typically sets the message and warning sinks first, since opening the module may already produce
 * messages, then checks standard output and opens the module. The validators run during parsing
 * and report a problem by returning a text, where the other helpers throw InputError.
 */
#include "command.h"

#include "engine/messages.h"
#include "tools/graph/control_outputs.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_warnings.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/module_locator.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"
#include "tools/graph/warning.h"
#include "tools/graph/frame_pairs.h"
#include "tools/sound/output_file.h"
#include "tools/sound/path_identity.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace norvane::cli {

namespace {

// The filter that accepts everything is needed: without one, CLI11 returns the subcommands that
// were parsed, and this runs before parsing.
std::vector<const CLI::App *> commands_of(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *command : commands_of(app)) names.push_back(command->get_name());
    return names;
}

// Whether `word` is an option of `app` that takes a value as the next word.
bool takes_value(const CLI::App &app, const std::string &word) {
    // Flags have a type size of 0 and take no word after them, so they do not count here.
    for (const CLI::Option *option : app.get_options())
        if (option->check_name(word) && option->get_type_size_max() > 0) return true;
    return false;
}

// Suggests the closest name when there is one and lists the commands otherwise. The status 2
// differs from the 1 of a batch in which files failed.
int unknown_command(const CLI::App &app, const std::string &word) {
    const std::vector<std::string> names = command_names(app);
    std::string text = "norvane: unknown command '" + word + "'";
    if (const auto best = closest_match(word, names)) {
        text += "; did you mean '" + *best + "'?";
    } else {
        text += "; the commands are";
        for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    return 2;
}

// The position of the command word: the first word that is neither an
// option of the program nor the value of one; argc when there is none, or
// when the line asks for the program's help or version first.
int command_word(const CLI::App &app, int argc, char **argv) {
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        if (word == "-h" || word == "--help" || word == "--version" || word == "--") return argc;
        // An empty word counts as the command word too, and is then reported as an unknown
        // command.
        if (word.empty() || word[0] != '-') return at;
        // The value of an option must be stepped over or it would pass for the command: in
        // `norvane --module m.so check` the word at 1 moves the search on to 3, "check". With
        // --module=m.so the value is in the same word and nothing is skipped.
        if (word.find('=') == std::string::npos && takes_value(app, word)) ++at;
    }
    return argc;
}

// `norvane help` and `norvane help COMMAND`.
int print_help(const CLI::App &app, const char *topic) {
    // argv gives no word after a bare `norvane help`, which the caller passes as null: that prints
    // the help of the program.
    if (!topic) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    for (const CLI::App *command : commands_of(app))
        if (command->get_name() == topic) {
            std::fputs(command->help(app.get_name()).c_str(), stdout);
            return 0;
        }
    return unknown_command(app, topic);
}

// Only the program's own options, and none that asks for its help or
// version: there is nothing to run.
bool lacks_command(int argc, char **argv) {
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        if (word == "-h" || word == "--help" || word == "--version") return false;
    }
    return true;
}

int missing_command(const CLI::App &app) {
    std::string text = "norvane: no command given; the commands are";
    const std::vector<std::string> names = command_names(app);
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
    std::fprintf(stderr, "%s\n(`norvane --help` says more, `norvane demo` shows it at work)\n", text.c_str());
    return 2;
}

} // namespace

std::optional<int> answer_help_or_unknown_command(const CLI::App &app, int argc, char **argv) {
    const int at = command_word(app, argc, argv);
    // No command word was found. If help or version is asked for, CLI11 answers it in app.parse();
    // otherwise there is nothing to run and the commands are listed.
    if (at >= argc) return lacks_command(argc, argv) ? std::optional<int>(missing_command(app)) : std::nullopt;
    const std::string word = argv[at];
    // Tested before the names, as "help" is answered here and need not be a registered subcommand.
    if (word == "help") return print_help(app, at + 1 < argc ? argv[at + 1] : nullptr);
    for (const std::string &name : command_names(app))
        if (name == word) return std::nullopt;
    return unknown_command(app, word);
}

// The catalog is checked at once, so later lookups of a unit's description can count on finding
// the units this module registers.
std::unique_ptr<Module> open_module(const GlobalOptions &global) {
    auto module = Module::open(locate_module(global.module));
    check_catalog_covers(*module);
    return module;
}

void quiet_warnings(bool quiet) {
    if (quiet)
        set_warning_sink([](const std::string &) {});
    else
        set_warning_sink({});
}

void quiet_module_messages(bool quiet) {
    if (!quiet) {
        set_message_sink({});
        return;
    }
    // Messages are filtered by their text: " error: " with both spaces must occur in it. A
    // string_view need not end in a null, so the text is written by its length.
    set_message_sink([](std::string_view text) {
        if (text.find(" error: ") != std::string_view::npos) std::fwrite(text.data(), 1, text.size(), stderr);
    });
}

// Names are tried first, then numbers. stoi stops at the first character it cannot use, so "4x"
// gives 4 with one of two characters used and is refused; "42" is read in full but lies out of
// range. What stoi throws is swallowed to reach the one message at the end.
int wavelet_option(const std::string &text) {
    if (const auto kind = wavelet_kind_from_name(text)) return *kind;
    try {
        std::size_t used = 0;
        const int kind = std::stoi(text, &used);
        if (used == text.size() && kind >= 0 && kind <= 41) return kind;
    } catch (const std::exception &) {
    }
    throw InputError("--wavelet " + text + ": not a wavelet; use a name (daub4, haar, bspline103, ...) or 0 to 41");
}

void add_common_options(CLI::App &command, GlobalOptions &global) {
    command.add_option("--module", global.module,
                       "the module file to load (default: beside norvane, else the installed one; "
                       "also NORVANE_MODULE)")
        ->type_name("PATH");
    // CLI11 throws when an option name is added twice, so a command with its own --quiet must have
    // added it before this is called.
    if (!command.get_option_no_throw("--quiet")) command.add_flag("-q,--quiet", global.quiet, "print nothing but errors");
}

const char *const wavelet_values_text = "daub4 ... daub20 (even), daub4c ... daub20c, haar, haarc, bspline103, "
                                        "bspline105, bspline202 ... bspline208, bspline301 ... bspline309, the "
                                        "same with c (centred), or a kind number 0 to 41";

// An empty result means the text is accepted. strtod leaves `end` at the start when it reads no
// number, and such a text passes on to the option's conversion; "1e999" overflows to infinity and
// is refused here.
const CLI::Validator finite_number(
    [](std::string &text) -> std::string {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str()) return {};
        if (std::isnan(value)) return "Value " + text + " is not a number";
        if (std::isinf(value)) return "Value " + text + " is not a finite number";
        return {};
    },
    "");

const CLI::Validator file_name([](std::string &text) { return text.empty() ? "an empty file name" : ""; }, "");

// The list of names is built only for a failed lookup, to look for a suggestion.
const CLI::Validator unit_name(
    [](std::string &text) -> std::string {
        if (find_unit_info(text)) return {};
        std::vector<std::string> names;
        for (const UnitInfo &unit : unit_catalog()) names.emplace_back(unit.name);
        return "unknown unit \"" + text + "\"" + did_you_mean(text, names) + "; `norvane units` lists them";
    },
    "");

// Prints straight to stderr and not through the warning sink, so quiet_warnings does not silence
// it and it needs its own `quiet`.
void warn_about_graph(const GraphDesign &graph, bool quiet) {
    if (quiet) return;
    for (const auto &lines : {mapped_input_warnings(graph), frame_pair_warnings(graph)})
        for (const std::string &line : lines) std::fprintf(stderr, "norvane: warning: %s\n", line.c_str());
    for (const std::string &line : control_output_messages(graph))
        std::fprintf(stderr,
                     "norvane: warning: %s; as sound it is a step signal with a DC offset (--csv gives it as a "
                     "curve), and the Wavelet Graph plug-in refuses it\n",
                     line.c_str());
}

// The name "-" stands for standard output in the comparison with the inputs. With an empty list
// only the test that standard output is usable remains.
void check_standard_output_for(const std::vector<std::string> &inputs) {
    require_standard_output();
    check_distinct_files(inputs, {"-"});
}

void note(bool quiet, const std::string &text) {
    if (!quiet) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace norvane::cli
