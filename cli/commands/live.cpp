// `live`: runs a graph file in real time as a JACK client, under OSC
// control, until SIGINT, SIGTERM or SIGHUP (exit status 0) or until the JACK server
// goes away or drops the client (1); however heavy the graph, the units are
// destroyed and the summary printed first.
#include "command.h"

#include "engine/worker_pool.h"
#include "tools/live/console_queue.h"
#include "tools/live/jack_client.h"
#include "tools/live/osc_server.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/example_graphs.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/graph/module_locator.h"
#include "tools/graph/unit_catalog.h"
#include "tools/live/live_graph.h"
#include "tools/graph/frame_pairs.h"

#include <jack/jack.h>

#include <signal.h>

#include <initializer_list>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace norvane::cli {

namespace {

struct LiveOptions {
    std::string graph_file;
    live::JackOptions jack;
    std::vector<std::string> connect_in;
    std::vector<std::string> connect_out;
    live::OscOptions osc;
    int threads = default_thread_count(); // that run the graph's independent parts
};

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (JACK's and the
// OSC server's inherit the mask) and taken by the main loop with
// sigtimedwait, so no handler runs at an arbitrary point. One that was
// ignored at start (SIGHUP under nohup) is left out: a blocked signal is
// queued even while ignored, and sigtimedwait would take it.
class BlockedStopSignals {
public:
    BlockedStopSignals() {
        sigemptyset(&set_);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
            sigaddset(&set_, s);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedStopSignals(const BlockedStopSignals &) = delete;
    BlockedStopSignals &operator=(const BlockedStopSignals &) = delete;

    // The stop signal that arrived within `milliseconds`, or 0.
    int wait(long milliseconds) const {
        const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        siginfo_t info;
        const int signal = sigtimedwait(&set_, &info, &timeout);
        return signal > 0 ? signal : 0;
    }

private:
    sigset_t set_{};
    sigset_t previous_{};
};

void print_ports(const char *arrow, const std::vector<std::string> &ports,
                 const std::vector<std::string> &requested) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::string line = "  " + ports[i];
        std::string others;
        for (std::size_t r = i; r < requested.size(); r += ports.size()) others += " " + requested[r];
        if (!others.empty()) line += std::string(" ") + arrow + others;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string percent(float share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(share) * 100.0);
    return text;
}

// Watches the graph from the main loop and tells the user when periods are
// refused (the server's period changed to one that is not a whole number of
// blocks) and when the graph runs again.
class PeriodWatch {
public:
    explicit PeriodWatch(const live::LiveGraph &graph) : graph_(graph) {}
    void check() {
        const std::uint64_t refused = graph_.refused_periods();
        const std::uint64_t blocks = graph_.blocks_run();
        if (refused != refused_ && !paused_) {
            std::fprintf(stderr,
                         "JACK's period is now %u frames, not a multiple of the graph's block size %d: "
                         "the graph is paused and its outputs are silent until the period is a multiple again\n",
                         graph_.refused_frames(), graph_.block_size());
            paused_ = true;
        } else if (paused_ && blocks != blocks_ && refused == refused_) {
            std::fprintf(stderr, "the period is a multiple of the block size again: the graph runs\n");
            paused_ = false;
        }
        refused_ = refused;
        blocks_ = blocks;
    }

private:
    const live::LiveGraph &graph_;
    std::uint64_t refused_ = 0;
    std::uint64_t blocks_ = 0;
    bool paused_ = false;
};

// Refused while the options are read, naming the value: a client name
// longer than JACK takes would otherwise fail as a server that cannot be
// reached, and an address that is not numeric as a failure to listen.
const CLI::Validator jack_client_name(
    [](std::string &name) -> std::string {
        const std::size_t most = static_cast<std::size_t>(jack_client_name_size() - 1);
        if (name.size() <= most) return {};
        const std::string shown = name.size() > 24 ? name.substr(0, 21) + "..." : name;
        return "the name \"" + shown + "\" is " + std::to_string(name.size()) + " bytes; JACK takes at most " +
               std::to_string(most);
    },
    "");

const CLI::Validator osc_address(
    [](std::string &address) -> std::string {
        if (live::address_reach(address) != live::AddressReach::invalid) return {};
        return "\"" + address + "\" is not a numeric IPv4 or IPv6 address; give 127.0.0.1 or ::1 for this machine "
               "only, or 0.0.0.0 for every interface";
    },
    "");

// Tells the user, from the main loop, when periods were missed: at most one
// line every `interval`, however many xruns came in between, so that an
// overloaded graph does not flood the console (or slow the loop that
// answers the signals).
class XrunWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds interval{2};

    explicit XrunWatch(const live::LiveGraph &graph) : graph_(graph), reported_at_(Clock::now() - interval) {}
    void check() {
        const std::uint64_t xruns = graph_.xruns();
        const Clock::time_point now = Clock::now();
        if (xruns == reported_ || now - reported_at_ < interval) return;
        std::fprintf(stderr, "%llu xrun%s (%llu in all): the graph missed the server's deadline; "
                             "peak callback time %s of the period\n",
                     static_cast<unsigned long long>(xruns - reported_), xruns - reported_ == 1 ? "" : "s",
                     static_cast<unsigned long long>(xruns), percent(graph_.peak_share()).c_str());
        std::fflush(stderr);
        reported_ = xruns;
        reported_at_ = now;
    }

private:
    const live::LiveGraph &graph_;
    std::uint64_t reported_ = 0;
    Clock::time_point reported_at_;
};

// Help text on ports and an example, for the end of --help.
std::string live_footer() {
    return help_footer(
        "Ports: in_K for each channel in:K the graph reads, out_N for each entry of its outputs. "
        "When more --connect-in or --connect-out ports are given than the graph has, they wrap round "
        "to its first port again.\n\n"
        "OSC requests and their replies:\n"
        "  /set ID INPUT VALUE   /set/ok ID INPUT VALUE: input INPUT (index or label) of unit ID takes\n"
        "                        VALUE (finite) from the next block on; only inputs set to a number\n"
        "  /get ID               /get/reply ID VALUE: the unit's latest output 0\n"
        "  /status               /status/reply BLOCKS XRUNS PEAK UNSENT: blocks run, xruns, the\n"
        "                        longest period's computing time as a share of the period, and the\n"
        "                        replies not sent so far (below)\n"
        "  anything that fails   /error ADDRESS MESSAGE; nothing has changed\n"
        "Each request is one UDP message, answered with one reply to the address it came from. The replies "
        "to one packet (a bundle of requests) take no more bytes than the packet, or than one error reply; "
        "the rest are not sent, though their requests take effect, and the summary at the end counts them. "
        "Ctrl-C, SIGTERM or SIGHUP stops with exit status 0; the JACK server going away or dropping the client, with 1.",
        {{"norvane live denoise.json --connect-in system:capture_1 --connect-out system:playback_1 "
          "--connect-out system:playback_2",
          "the example graph denoise.json from the first capture port to both speakers"},
         {"oscsend 127.0.0.1 7130 /set ssf t threshold 0.1", "then, from another terminal: a new threshold"}});
}

void add_live_options(CLI::App &app, LiveOptions &options) {
    app.add_option("graph", options.graph_file, "the graph file (JSON)")->required();
    app.add_option("--name", options.jack.client_name, "the JACK client name (default norvane)")
        ->check(jack_client_name);
    app.add_option("--server", options.jack.server_name,
                   "the JACK server to join (default: $JACK_DEFAULT_SERVER, else \"default\")");
    app.add_option("--connect-in", options.connect_in,
                   "connect this JACK output port to the next input port (in_K, in order of K); repeat")
        ->allow_extra_args(false);
    app.add_option("--connect-out", options.connect_out,
                   "connect the next output port (out_0, out_1, ...) to this JACK input port; repeat")
        ->allow_extra_args(false);
    app.add_option("--osc-port", options.osc.port,
                   "UDP port for OSC control (default " + std::to_string(live::OscOptions::default_port) +
                       "; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--threads", options.threads,
                   "threads that run the graph's independent chains in each period (default " +
                       std::to_string(default_thread_count()) + ", half the cores up to 8; 1 runs every unit in "
                       "order on JACK's thread)")
        ->check(CLI::Range(1, 64));
    app.add_option("--osc-address", options.osc.address,
                   "address to listen on for OSC (default 127.0.0.1, this machine only)")
        ->check(osc_address);
}

// Throws InputError for a graph, period or port that cannot be used and
// norvane::Error for other failures, after cleaning up.
int run_live(const GlobalOptions &global, const LiveOptions &options) {
    // As every norvane command does: the named module or the one found
    // beside the program, covered by the unit catalogue.
    const auto module = Module::open(locate_module(global.module));
    check_catalog_covers(*module);
    GraphDesign design = load_graph_file(find_graph_file(options.graph_file));
    check_graph(design, *module, -1);
    check_graph_memory(design, global.max_memory);
    // A DWT and IDWT that disagree change the sound before any unit does.
    for (const std::string &line : frame_pair_warnings(design)) std::fprintf(stderr, "warning: %s\n", line.c_str());

    const BlockedStopSignals stop_signals;
    // Declared before the client, so the client (and with it the process
    // callback) is gone before the graph it runs.
    std::unique_ptr<live::LiveGraph> graph;
    live::JackClient jack(options.jack);
    const std::uint32_t period = jack.period();
    if (period % static_cast<std::uint32_t>(design.block_size) != 0)
        throw InputError("JACK's period is " + std::to_string(period) + " frames, which is not a multiple of " +
                         options.graph_file + "'s block size " + std::to_string(design.block_size) +
                         "; run the server with a period that is (jackd ... -p N), or give the graph a block "
                         "size that divides " + std::to_string(period));

    graph = std::make_unique<live::LiveGraph>(build_graph(design, *module, jack.sample_rate(), BuildOptions{GraphUse::live, options.threads}));
    jack.attach(*graph);
    live::OscServer osc(*graph, options.osc);

    int status = 0;
    {
        const live::ConsoleRedirect redirect(graph->console());
        try {
            jack.activate();
            // The workers do the process thread's work, so they get its
            // priority; without real-time rights they run unprivileged.
            const int priority = jack.realtime_priority();
            const int privileged = priority > 0 ? graph->set_worker_priority(priority) : 0;
            jack.connect_inputs(options.connect_in);
            jack.connect_outputs(options.connect_out);
            osc.start();

            if (!global.quiet) {
                std::fprintf(stderr, "%s: JACK client \"%s\", %u Hz, period %u frames = %u blocks of %d\n",
                             options.graph_file.c_str(), jack.name().c_str(), jack.sample_rate(), period,
                             period / static_cast<std::uint32_t>(design.block_size), design.block_size);
                if (graph->parts() > 1)
                    std::fprintf(stderr, "  %d threads share its %zu independent parts%s\n", graph->threads(),
                                 graph->parts(),
                                 privileged > 0 ? (" at real-time priority " + std::to_string(priority)).c_str() : "");
                print_ports("<-", jack.input_port_names(), options.connect_in);
                print_ports("->", jack.output_port_names(), options.connect_out);
                std::fprintf(stderr, "  OSC on %s: /set ID INPUT VALUE, /get ID, /status\n", osc.url().c_str());
            }
            // A warning, so shown even with --quiet.
            if (live::address_reach(options.osc.address) != live::AddressReach::loopback)
                std::fprintf(stderr,
                             "warning: OSC listens on %s, which other machines can reach: anyone who can send to "
                             "port %d can change the graph; --osc-address 127.0.0.1 keeps it to this machine\n",
                             options.osc.address.c_str(), osc.port());
            if (!global.quiet) std::fprintf(stderr, "running; Ctrl-C stops\n");
            std::fflush(stderr);

            PeriodWatch watch(*graph);
            XrunWatch xrun_watch(*graph);
            for (;;) {
                const int signal = stop_signals.wait(50);
                graph->console().drain(stderr);
                if (signal != 0) {
                    if (!global.quiet)
                        std::fprintf(stderr, "stopping on %s\n", signal == SIGINT    ? "SIGINT"
                                                                 : signal == SIGTERM ? "SIGTERM"
                                                                                     : "SIGHUP");
                    break;
                }
                if (jack.server_gone()) {
                    const std::string reason = jack.gone_reason();
                    std::fprintf(stderr, "the JACK server went away or dropped the client%s%s; stopping\n",
                                 reason.empty() ? "" : ": ", reason.c_str());
                    status = 1;
                    break;
                }
                watch.check();
                xrun_watch.check();
            }
        } catch (...) {
            jack.close();
            throw;
        }
        jack.close();
    }
    osc.stop();
    graph->console().drain(stderr);

    const std::uint64_t blocks = graph->blocks_run();
    const std::uint64_t xruns = graph->xruns();
    const float peak = graph->peak_share();
    const std::uint64_t unsent = graph->unsent_replies();
    const std::size_t leaked = graph->destroy_units();
    if (!global.quiet) {
        std::fprintf(stderr, "stopped after %llu blocks; %llu xruns; peak callback time %s of the period\n",
                     static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(xruns),
                     percent(peak).c_str());
        // A controller that sent bundles larger than their answers may
        // have waited for replies that never came.
        if (unsent != 0)
            std::fprintf(stderr, "%llu OSC repl%s not sent: the replies to a packet take no more bytes than it\n",
                         static_cast<unsigned long long>(unsent), unsent == 1 ? "y was" : "ies were");
    }
    if (leaked != 0) {
        std::fprintf(stderr, "%zu blocks of the real-time pool were not returned by their units\n", leaked);
        return 1;
    }
    return status;
}

} // namespace

Command add_live_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<LiveOptions>();
    CLI::App *live = app.add_subcommand("live", "Run a graph file in real time through JACK, under OSC control");
    add_live_options(*live, *options);
    live->footer(live_footer());
    return {live, [&global, options] { return run_live(global, *options); }};
}

} // namespace norvane::cli
