// A JACK client that runs a LiveGraph in its process callback.
//
// Opening connects to the server and learns its sample rate and period, so
// the graph can be built for them; attach() then registers the ports and
// the callbacks. The callbacks:
//   process   [audio-thread]  one period through LiveGraph::process
//   xrun      [JACK's notification thread]  counted in the graph
//   shutdown  [a JACK thread]  the server went away: flagged for the owner
// Ports: "in_K" for each audio channel K the graph reads, "out_N" for
// output N of the graph.
#pragma once

#include "live_graph.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace norvane::live {

struct JackOptions {
    std::string client_name = "norvane";
    std::string server_name; // empty: $JACK_DEFAULT_SERVER, else "default"
};

class JackClient {
public:
    // Connects to a running server (never starts one); throws norvane::Error
    // naming the server when that fails.
    explicit JackClient(const JackOptions &options);
    ~JackClient(); // deactivates and closes
    JackClient(const JackClient &) = delete;
    JackClient &operator=(const JackClient &) = delete;

    // The name the server gave the client (it may add a suffix).
    std::string name() const;
    std::uint32_t sample_rate() const;
    std::uint32_t period() const;
    // The process thread's real-time priority, or -1 when it has none.
    // Known once the client is active.
    int realtime_priority() const;

    // Registers the graph's ports and the callbacks. `graph` must outlive
    // the client's activity: close() or destruction ends it.
    void attach(LiveGraph &graph);
    void activate();
    // Connects `ports[i]` to the graph's input port i (wrapping round when
    // more ports than inputs are given), and likewise the outputs. Throws
    // InputError naming a port that does not exist or cannot be connected.
    void connect_inputs(const std::vector<std::string> &ports);
    void connect_outputs(const std::vector<std::string> &ports);

    // Full names of the client's ports ("norvane:in_0").
    std::vector<std::string> input_port_names() const;
    std::vector<std::string> output_port_names() const;

    // Set once the server has shut down or dropped the client.
    bool server_gone() const { return gone_.load(std::memory_order_acquire); }
    std::string gone_reason() const;

    // Deactivates and closes; after it no callback runs. Safe to repeat.
    void close();

private:
    static int on_process(jack_nframes_t frames, void *self);
    static int on_xrun(void *self) noexcept;
    static void on_shutdown(jack_status_t code, const char *reason, void *self) noexcept;

    jack_client_t *client_ = nullptr;
    std::string server_;
    LiveGraph *graph_ = nullptr;
    std::vector<jack_port_t *> inputs_;
    std::vector<jack_port_t *> outputs_;
    // Port buffers of the current period, filled in the process callback.
    std::vector<const float *> input_buffers_;
    std::vector<float *> output_buffers_;
    bool active_ = false;
    std::atomic<bool> gone_{false};
    // Written once by the shutdown callback before `gone_` is set.
    char gone_reason_[256] = {};
};

} // namespace norvane::live
