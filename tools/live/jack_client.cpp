#include "jack_client.h"

#include "engine/error.h"
#include "tools/graph/input_error.h"

#include <jack/thread.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvane::live {

namespace {

std::string status_text(jack_status_t status) {
    std::string text;
    const auto add = [&](jack_status_t bit, const char *what) {
        if (status & bit) text += (text.empty() ? "" : "; ") + std::string(what);
    };
    add(JackServerFailed, "no server of that name is running, or it cannot be reached");
    add(JackServerError, "the server reported an error");
    add(JackVersionError, "the server speaks another protocol version");
    add(JackNameNotUnique, "the client name is taken");
    add(JackInitFailure, "the client could not be initialised");
    add(JackShmFailure, "shared memory could not be reached");
    return text.empty() ? "status " + std::to_string(static_cast<int>(status)) : text;
}

// libjack prints its own account of failures to stderr. While opening and
// after the server has gone, our message says what happened, so theirs is
// dropped; otherwise it is printed as it comes.
void drop_jack_message(const char *) {}
void print_jack_message(const char *text) { std::fprintf(stderr, "JACK: %s\n", text); }

std::string default_server_name() {
    const char *named = std::getenv("JACK_DEFAULT_SERVER");
    return named && *named ? named : "default";
}

} // namespace

JackClient::JackClient(const JackOptions &options)
    : server_(options.server_name.empty() ? default_server_name() : options.server_name) {
    jack_status_t status{};
    const auto flags = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    jack_set_error_function(drop_jack_message);
    client_ = jack_client_open(options.client_name.c_str(), flags, &status, server_.c_str());
    jack_set_error_function(print_jack_message);
    if (!client_)
        throw Error("cannot connect to the JACK server \"" + server_ + "\": " + status_text(status) +
                    " (start one, e.g. `jackd -d alsa`, or name it with --server)");
}

JackClient::~JackClient() { close(); }

std::string JackClient::name() const { return jack_get_client_name(client_); }
std::uint32_t JackClient::sample_rate() const { return jack_get_sample_rate(client_); }
std::uint32_t JackClient::period() const { return jack_get_buffer_size(client_); }
int JackClient::realtime_priority() const {
    return jack_is_realtime(client_) ? jack_client_real_time_priority(client_) : -1;
}

void JackClient::attach(LiveGraph &graph) {
    graph_ = &graph;
    const auto register_port = [this](const std::string &name, unsigned long flags) {
        jack_port_t *port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (!port) throw Error("JACK refused to register the port " + name);
        return port;
    };
    for (const int channel : graph.input_channels())
        inputs_.push_back(register_port("in_" + std::to_string(channel), JackPortIsInput));
    for (std::size_t o = 0; o < graph.output_count(); ++o)
        outputs_.push_back(register_port("out_" + std::to_string(o), JackPortIsOutput));
    input_buffers_.assign(inputs_.size(), nullptr);
    output_buffers_.assign(outputs_.size(), nullptr);

    if (jack_set_process_callback(client_, on_process, this) != 0 ||
        jack_set_xrun_callback(client_, on_xrun, this) != 0)
        throw Error("JACK refused the client's callbacks");
    jack_on_info_shutdown(client_, on_shutdown, this);
}

void JackClient::activate() {
    if (jack_activate(client_) != 0) throw Error("JACK refused to activate the client");
    active_ = true;
}

namespace {

void connect_ports(jack_client_t *client, const std::vector<std::string> &ports,
                   const std::vector<jack_port_t *> &own, bool own_is_input, const char *option) {
    if (ports.empty()) return;
    if (own.empty())
        throw InputError(std::string(option) + ": the graph has no " + (own_is_input ? "input" : "output") +
                         " ports to connect");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string &other = ports[i];
        const char *mine = jack_port_name(own[i % own.size()]);
        if (!jack_port_by_name(client, other.c_str()))
            throw InputError(std::string(option) + " " + other + ": JACK has no such port (jack_lsp lists them)");
        const int failed = own_is_input ? jack_connect(client, other.c_str(), mine)
                                        : jack_connect(client, mine, other.c_str());
        if (failed != 0 && failed != EEXIST)
            throw InputError(std::string(option) + " " + other + ": JACK cannot connect it to " + mine +
                             (own_is_input ? " (is it an output port?)" : " (is it an input port?)"));
    }
}

std::vector<std::string> names_of(const std::vector<jack_port_t *> &ports) {
    std::vector<std::string> names;
    for (jack_port_t *port : ports) names.emplace_back(jack_port_name(port));
    return names;
}

} // namespace

void JackClient::connect_inputs(const std::vector<std::string> &ports) {
    connect_ports(client_, ports, inputs_, true, "--connect-in");
}

void JackClient::connect_outputs(const std::vector<std::string> &ports) {
    connect_ports(client_, ports, outputs_, false, "--connect-out");
}

std::vector<std::string> JackClient::input_port_names() const { return names_of(inputs_); }
std::vector<std::string> JackClient::output_port_names() const { return names_of(outputs_); }

std::string JackClient::gone_reason() const { return server_gone() ? gone_reason_ : ""; }

void JackClient::close() {
    if (!client_) return;
    // After a shutdown the server is gone: deactivating would wait on it,
    // and libjack's complaints about the missing server say nothing new.
    if (server_gone()) {
        jack_set_error_function(drop_jack_message);
        jack_set_info_function(drop_jack_message);
    } else if (active_) {
        // A callback still at work finishes its period first; the ones
        // after it only write silence, so the server sees the client go
        // quiet within a period and deactivates it in time.
        if (graph_) graph_->halt();
        jack_deactivate(client_);
    }
    active_ = false;
    jack_client_close(client_);
    client_ = nullptr;
}

// libjack ends the process thread on deactivation with an asynchronous
// pthread_cancel. When the graph is heavier than the period the thread is
// nearly always inside this callback then, and a cancel landing there would
// stop a unit (or the pool, or a worker hand-out) half way, and unwind
// through noexcept frames into std::terminate. So cancellation is held off
// for the callback's length: a cancel that arrived meanwhile takes effect
// when it is allowed again, after the period is complete. That is also why
// this function is not noexcept: the cancel unwinds through it.
int JackClient::on_process(jack_nframes_t frames, void *self) {
    int cancel_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    auto &client = *static_cast<JackClient *>(self);
    for (std::size_t i = 0; i < client.inputs_.size(); ++i)
        client.input_buffers_[i] = static_cast<const float *>(jack_port_get_buffer(client.inputs_[i], frames));
    for (std::size_t o = 0; o < client.outputs_.size(); ++o)
        client.output_buffers_[o] = static_cast<float *>(jack_port_get_buffer(client.outputs_[o], frames));
    client.graph_->process(client.input_buffers_.data(), client.output_buffers_.data(), frames);
    pthread_setcancelstate(cancel_state, nullptr);
    return 0;
}

int JackClient::on_xrun(void *self) noexcept {
    static_cast<JackClient *>(self)->graph_->note_xrun();
    return 0;
}

void JackClient::on_shutdown(jack_status_t, const char *reason, void *self) noexcept {
    auto &client = *static_cast<JackClient *>(self);
    std::strncpy(client.gone_reason_, reason ? reason : "", sizeof client.gone_reason_ - 1);
    client.gone_.store(true, std::memory_order_release);
}

} // namespace norvane::live
