// A small LV2 host for the tests, on lilv as DAWs use it: it finds the
// bundle through LV2_PATH, gives the plug-ins the URID map, a worker and a
// log, connects every port and runs the plug-in with run() calls of any
// length. Each run() and each worker response is made inside a
// RealtimeSection, so the suite's allocation checker counts what the
// plug-in allocates there; the worker's own jobs run outside, as a host's
// worker thread would run them.
#pragma once

#include "diagnostics.h"

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane::test {

class Lv2Host {
public:
    // Sets LV2_PATH to `lv2_path` and loads every bundle found there.
    explicit Lv2Host(const std::string &lv2_path);
    ~Lv2Host();
    Lv2Host(const Lv2Host &) = delete;
    Lv2Host &operator=(const Lv2Host &) = delete;

    LilvWorld *world() const { return world_; }
    const LilvPlugin *plugin(const std::string &uri) const; // nullptr when not found
    std::vector<std::string> plugin_uris() const;          // of the bundle norvane.lv2
    LV2_URID map(const char *uri);
    const char *unmap(LV2_URID urid) const;
    LV2_URID_Map *urid_map() { return &map_; }
    const LV2_Feature *const *features(bool with_worker, void *worker_handle, LV2_Worker_Schedule *schedule);
    // Keeps the plug-in's binary loaded while the host lives, so what it
    // reports after cleanup() (its diagnostics) can still be asked.
    void keep_loaded(const LilvPlugin *plugin);

    // What the plug-ins logged since the last clear_log(), line by line.
    const std::vector<std::string> &log_lines() const { return log_lines_; }
    void clear_log() { log_lines_.clear(); }
    void keep_log_line(const char *line) { log_lines_.emplace_back(line); }
    // True when a line logged since clear_log() holds every one of `parts`.
    bool logged(const std::vector<std::string> &parts) const;

private:
    LilvWorld *world_ = nullptr;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Log_Log log_{};
    LV2_Feature map_feature_{}, unmap_feature_{}, worker_feature_{}, log_feature_{};
    std::vector<std::string> log_lines_;
    std::vector<const LV2_Feature *> features_;
    std::vector<void *> libraries_;
};

// One instance with its ports connected. Control ports start at their
// defaults; set() changes them before the next run().
class Lv2Plugin {
public:
    Lv2Plugin(Lv2Host &host, const std::string &uri, double rate, bool with_worker = true);
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin &) = delete;
    Lv2Plugin &operator=(const Lv2Plugin &) = delete;

    const LilvPlugin *plugin() const { return plugin_; }
    LilvInstance *instance() const { return instance_; }
    std::size_t audio_inputs() const { return audio_in_.size(); }
    std::size_t audio_outputs() const { return audio_out_.size(); }
    void set(const std::string &symbol, float value);
    float get(const std::string &symbol) const; // any control port, e.g. "latency"
    void activate();
    void deactivate();

    // The worker queue refuses the next `count` jobs, as a full one does.
    void refuse_work(std::size_t count) { refusals_ = count; }
    // While held, jobs wait in the queue, as on a slow worker thread;
    // answer_work() runs them and delivers their responses.
    void hold_work() { held_ = true; }
    void answer_work();

    // The next run() brings a patch:Set of the graph file.
    void send_graph_file(const std::string &path);
    // The graph file the plug-in last announced on its notify port.
    const std::string &notified_path() const { return notified_path_; }

    // One run() of `frames` frames (`in[c]` per audio input, `out[o]` per
    // audio output), then the worker's jobs and their responses.
    void run(const std::vector<const float *> &in, const std::vector<float *> &out, std::uint32_t frames);

    // System allocations made inside run() and work_response() so far.
    std::size_t realtime_allocations() const { return rt_allocations_; }
    std::size_t worker_jobs() const { return jobs_done_; }
    std::size_t runs() const { return runs_; }
    const NorvaneLv2Diagnostics *diagnostics() const;

private:
    struct Message {
        std::uint32_t size = 0;
        std::array<std::uint8_t, 4096> data{};
    };
    static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void *data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void *data);
    void prepare_atom_ports();
    void read_notifications();
    void pump_worker();

    Lv2Host &host_;
    const LilvPlugin *plugin_ = nullptr;
    LilvInstance *instance_ = nullptr;
    const LV2_Worker_Interface *worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    std::vector<float> controls_;                  // per port (unused for others)
    std::vector<std::string> symbols_;
    std::vector<std::uint32_t> audio_in_, audio_out_;
    int control_port_ = -1, notify_port_ = -1;
    std::vector<std::uint64_t> control_buffer_, notify_buffer_; // 8-byte aligned atoms
    std::string pending_path_;
    std::string notified_path_;
    // Fixed rings: schedule_work runs inside run() and must not allocate.
    std::array<Message, 8> requests_{}, responses_{};
    std::size_t request_count_ = 0, response_count_ = 0;
    std::size_t rt_allocations_ = 0, jobs_done_ = 0, runs_ = 0, refusals_ = 0;
    bool held_ = false;
};

// Runs `input` (one vector per audio input) through the plug-in in run()
// calls of random lengths from 1 to `longest`; returns one vector per
// audio output, as long as the input.
std::vector<std::vector<float>> run_in_pieces(Lv2Plugin &plugin, const std::vector<std::vector<float>> &input,
                                              std::uint32_t seed, std::uint32_t longest = 4096);

} // namespace norvane::test
