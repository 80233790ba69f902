// `live`: runs a graph file in real time as a JACK client, under OSC
// control. The options can sit on a subcommand of `norvane` (add_live_command)
// or on a program of their own (add_live_options and run_live).
#pragma once

#include "cli/commands/command.h"
#include "engine/worker_pool.h"
#include "jack_client.h"
#include "osc_server.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace norvane::cli {

struct LiveOptions {
    std::string graph_file;
    live::JackOptions jack;
    std::vector<std::string> connect_in;
    std::vector<std::string> connect_out;
    live::OscOptions osc;
    int threads = default_thread_count(); // that run the graph's independent parts
};

void add_live_options(CLI::App &app, LiveOptions &options);
// Help text on ports and an example, for the end of --help.
std::string live_footer();

// Runs until SIGINT, SIGTERM or SIGHUP (exit status 0) or until the JACK server goes
// away or drops the client (1); however heavy the graph, the units are
// destroyed and the summary printed first. Throws InputError for a graph, period or port that cannot be
// used and norvane::Error for other failures, after cleaning up.
int run_live(const GlobalOptions &global, const LiveOptions &options);

Command add_live_command(CLI::App &app, const GlobalOptions &global);

} // namespace norvane::cli
