// norvane: runs the wavelet module's units over sound files in the
// project's own host, block by block as a live server would.
//
// Exit status: 0 on success, 2 for bad usage or bad input (a graph, chain,
// sound file or option that cannot be used), 1 for any other failure.
#include "commands/command.h"
#include "commands/transform_in_use.h"
#include "process_setup.h"
#include "tools/sound/checked_output.h"
#include "tools/graph/input_error.h"
#include "tools/graph/shown_name.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    using namespace norvane;
    cli::open_closed_standard_descriptors();
    cli::install_signal_cleanup();
    CLI::App app{"Runs the wavelet-domain units of the Norvane wavelet module over sound files.", "norvane"};
    app.set_version_flag("--version", [] {
        return std::string("norvane " NORVANE_VERSION "\nwavelet transform: ") + cli::transform_in_use();
    });
    app.require_subcommand(1);
    app.fallthrough();
    app.footer("Run `norvane COMMAND --help` for the options of each command; `norvane demo` shows it at work.");

    cli::GlobalOptions global;
    app.add_option("--module", global.module,
                   "the module file to load (default: beside norvane, else the installed one; also NORVANE_MODULE)")
        ->type_name("PATH");
    app.add_option("--max-memory", global.max_memory,
                   "the most memory a run may take: the graph's buffers and its units' real-time pool, for each "
                   "channel run apart; in a batch, the renders that run at once together (the next waits while "
                   "it would pass the limit); e.g. 512M or 4G (default: a quarter of this machine's, at most 2G)")
        ->transform(cli::memory_size)
        ->type_name("SIZE");

    const std::vector<cli::Command> commands{cli::add_render_command(app, global), cli::add_demo_command(app, global),
                                             cli::add_onsets_command(app, global), cli::add_denoise_command(app, global),
                                             cli::add_units_command(app, global), cli::add_check_command(app, global),
                                             cli::add_live_command(app, global), cli::add_validate_command(app, global),
                                             cli::add_examples_command(app, global)};

    for (const cli::Command &command : commands) cli::add_common_options(*command.app, global);

    if (const auto status = cli::answer_help_or_unknown_command(app, argc, argv)) return cli::after_text(*status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Through a buffer, so that a write that fails is seen with its
        // reason at the check rather than lost inside CLI11's flush.
        std::ostringstream out, err;
        const int status = app.exit(e, out, err);
        std::fputs(out.str().c_str(), stdout);
        std::fputs(err.str().c_str(), stderr);
        return cli::after_text(status == 0 ? 0 : 2);
    }
    // Read here rather than by the option parser, which has --module both
    // before and after the command: a --module given anywhere wins.
    if (global.module.empty())
        if (const char *named = std::getenv("NORVANE_MODULE")) global.module = named;
    try {
        for (const cli::Command &command : commands)
            if (command.app->parsed()) {
                const int status = command.run();
                // Data printed on standard output counts only once it is
                // out: a full disk at the last flush is a failure.
                check_standard_output();
                return status;
            }
    } catch (const BrokenPipe &) {
        return 1;
    } catch (const InputError &e) {
        // Parts of a message come from files and command lines: none may
        // reach the terminal as an escape sequence.
        std::fprintf(stderr, "norvane: %s\n", escape_control_characters(e.what()).c_str());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvane: %s\n", escape_control_characters(e.what()).c_str());
        return 1;
    }
    return 2;
}
