/*
 * Acts as an in-process LV2 host: it discovers plug-ins through lilv, instantiates one, connects
 * its ports and drives it cycle by cycle. Each cycle connects the audio buffers, writes the atom
 * input, runs the plug-in, reads its notifications and then handles worker jobs and responses. The
 * URID table, log and feature structures belong to the host object and are shared by its plug-in
 * instances, so the host must outlive them. Allocation counts are taken as differences around the
 * calls that stand for the audio thread, which leaves the host's own preparation out.
 */
#include "lv2_host.h"

#include "alloc_counter.h"
#include "engine/realtime_section.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
// The two conditions are nested because a preprocessor without __has_feature could not parse the
// inner one, even behind a defined() test.
#define NV_LV2_HOST_RTSAN 1
#endif
#endif

#ifdef NV_LV2_HOST_RTSAN
// The runtime's entry points for a real-time context, which the compiler
// calls around nonblocking functions; declared here since the public header
// does not give them. run() is not ours to mark, so the host marks the call.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace norvane::test {

namespace {

// Inside it the plug-in is on the audio thread: the allocation checker
// counts, and under RealtimeSanitizer any allocation, lock or blocking call
// ends the run with a report.
class AudioThreadScope {
public:
    // section_ is constructed before this body runs and destroyed after the destructor's body, so
    // the sanitizer's context lies wholly inside the RealtimeSection.
    AudioThreadScope() {
#ifdef NV_LV2_HOST_RTSAN
        __rtsan_realtime_enter();
#endif
    }
    ~AudioThreadScope() {
#ifdef NV_LV2_HOST_RTSAN
        __rtsan_realtime_exit();
#endif
    }
    AudioThreadScope(const AudioThreadScope &) = delete;
    AudioThreadScope &operator=(const AudioThreadScope &) = delete;

private:
    RealtimeSection section_;
};

// A multiple of 8, since the atom buffers are held as 64-bit words: 8192 bytes are 1024 words.
constexpr std::size_t atom_buffer_bytes = 8192;

// Kept for the tests to read, and shown on stderr. Keeping a line
// allocates: a plug-in that logs from run() shows in its allocation count.
__attribute__((format(printf, 3, 0))) int log_vprintf(LV2_Log_Handle handle, LV2_URID, const char *format,
                                                      va_list args) {
    // A message longer than 1023 characters is cut in the kept line and on stderr, while the
    // return value is still the full length vsnprintf reports.
    char line[1024];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    std::fputs(line, stderr);
    static_cast<Lv2Host *>(handle)->keep_log_line(line);
    return n;
}
__attribute__((format(printf, 3, 4))) int log_printf(LV2_Log_Handle handle, LV2_URID type, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = log_vprintf(handle, type, format, args);
    va_end(args);
    return n;
}

LV2_URID map_uri(LV2_URID_Map_Handle handle, const char *uri) { return static_cast<Lv2Host *>(handle)->map(uri); }
const char *unmap_urid(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    return static_cast<Lv2Host *>(handle)->unmap(urid);
}

bool is_a(const LilvPlugin *plugin, const LilvPort *port, LilvWorld *world, const char *class_uri) {
    LilvNode *node = lilv_new_uri(world, class_uri);
    const bool yes = lilv_port_is_a(plugin, port, node);
    lilv_node_free(node);
    return yes;
}

} // namespace

// LV2_PATH is replaced before the world loads, so lilv searches only the given path. The feature
// structures set up here point at members of this object and carry it as their handle, so it must
// stay at one address.
Lv2Host::Lv2Host(const std::string &lv2_path) {
    ::setenv("LV2_PATH", lv2_path.c_str(), 1);
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    map_ = {this, map_uri};
    unmap_ = {this, unmap_urid};
    map_feature_ = {LV2_URID__map, &map_};
    unmap_feature_ = {LV2_URID__unmap, &unmap_};
    log_ = {this, log_printf, log_vprintf};
    log_feature_ = {LV2_LOG__log, &log_};
}

Lv2Host::~Lv2Host() {
    lilv_world_free(world_);
    // One dlclose for each successful dlopen in keep_loaded().
    for (void *library : libraries_)
        ::dlclose(library);
}

// Takes an extra reference to the library, so freeing an instance does not unload it. Each call
// that succeeds adds a handle, even for a library already held; a failed dlopen adds none.
void Lv2Host::keep_loaded(const LilvPlugin *plugin) {
    char *path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    if (void *library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL)) libraries_.push_back(library);
    lilv_free(path);
}

// All parts must occur in the same line, in any order. With no parts, any kept line is a match.
bool Lv2Host::logged(const std::vector<std::string> &parts) const {
    return std::any_of(log_lines_.begin(), log_lines_.end(), [&parts](const std::string &line) {
        return std::all_of(parts.begin(), parts.end(),
                           [&line](const std::string &part) { return line.find(part) != std::string::npos; });
    });
}

const LilvPlugin *Lv2Host::plugin(const std::string &uri) const {
    LilvNode *node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin *found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return found;
}

std::vector<std::string> Lv2Host::plugin_uris() const {
    std::vector<std::string> uris;
    const LilvPlugins *plugins = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, i, plugins) {
        const LilvPlugin *p = lilv_plugins_get(plugins, i);
        const std::string bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(p));
        // Other bundles on the path are passed over by their directory name; sorting then makes
        // the result independent of lilv's order.
        if (bundle.find("/norvane.lv2/") != std::string::npos) uris.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(p)));
    }
    std::sort(uris.begin(), uris.end());
    return uris;
}

// A URID is the position in uris_ plus one, because LV2 reserves 0 for no URI. The first URI
// mapped gets 1, and asking again gives the same number. Entries must never be removed or
// reordered, or URIDs already handed out would change meaning.
LV2_URID Lv2Host::map(const char *uri) {
    for (std::size_t i = 0; i < uris_.size(); ++i)
        if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
}

const char *Lv2Host::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// Rebuilds the null-terminated list LV2 expects. The list and worker_feature_ are reused by the
// next call, so the result holds only until then.
const LV2_Feature *const *Lv2Host::features(bool with_worker, void *, LV2_Worker_Schedule *schedule) {
    features_ = {&map_feature_, &unmap_feature_, &log_feature_};
    if (with_worker) {
        worker_feature_ = {LV2_WORKER__schedule, schedule};
        features_.push_back(&worker_feature_);
    }
    features_.push_back(nullptr);
    return features_.data();
}

Lv2Plugin::Lv2Plugin(Lv2Host &host, const std::string &uri, double rate, bool with_worker) : host_(host) {
    plugin_ = host.plugin(uri);
    if (!plugin_) throw std::runtime_error(uri + ": no such plug-in on LV2_PATH");
    host.keep_loaded(plugin_);
    // Filled in before instantiation, since the worker feature passes its address to the plug-in;
    // the handle leads schedule_work back to this instance's queue.
    schedule_ = {this, schedule_work};
    instance_ = lilv_plugin_instantiate(plugin_, rate, host.features(with_worker, this, &schedule_));
    if (!instance_) throw std::runtime_error(uri + ": instantiation failed");
    // worker_ stays null without a worker, or when the plug-in offers no worker interface, and
    // pump_worker() then does nothing.
    if (with_worker)
        worker_ = static_cast<const LV2_Worker_Interface *>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

    LilvWorld *world = host.world();
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    // Sized once, before any port is connected: the plug-in is given addresses of these elements,
    // so a later resize would leave it with stale pointers. The same holds for the atom buffers.
    controls_.assign(ports, 0.0f);
    symbols_.resize(ports);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    control_buffer_.assign(atom_buffer_bytes / 8, 0);
    notify_buffer_.assign(atom_buffer_bytes / 8, 0);
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin_, p);
        symbols_[p] = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        const bool input = is_a(plugin_, port, world, LV2_CORE__InputPort);
        if (is_a(plugin_, port, world, LV2_CORE__ControlPort)) {
            // lilv reports a missing default as NaN, which becomes 0 here. Output controls are
            // connected to the same array, which is how get() sees values the plug-in writes.
            controls_[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(instance_, p, &controls_[p]);
        } else if (is_a(plugin_, port, world, LV2_CORE__AudioPort)) {
            (input ? audio_in_ : audio_out_).push_back(p);
        } else if (is_a(plugin_, port, world, LV2_ATOM__AtomPort)) {
            if (input) {
                control_port_ = static_cast<int>(p);
                lilv_instance_connect_port(instance_, p, control_buffer_.data());
            } else {
                notify_port_ = static_cast<int>(p);
                lilv_instance_connect_port(instance_, p, notify_buffer_.data());
            }
        }
    }
}

Lv2Plugin::~Lv2Plugin() { lilv_instance_free(instance_); }

// Only writes the connected float; the plug-in sees it at its next run(). symbols_ covers every
// port, so a name that is not a control port is accepted but has no effect.
void Lv2Plugin::set(const std::string &symbol, float value) {
    const auto at = std::find(symbols_.begin(), symbols_.end(), symbol);
    if (at == symbols_.end()) throw std::runtime_error("no port " + symbol);
    controls_[static_cast<std::size_t>(at - symbols_.begin())] = value;
}

float Lv2Plugin::get(const std::string &symbol) const {
    const auto at = std::find(symbols_.begin(), symbols_.end(), symbol);
    if (at == symbols_.end()) throw std::runtime_error("no port " + symbol);
    return controls_[static_cast<std::size_t>(at - symbols_.begin())];
}

void Lv2Plugin::activate() { lilv_instance_activate(instance_); }
void Lv2Plugin::deactivate() { lilv_instance_deactivate(instance_); }

// Only the last path set before a run() is sent, and an empty one sends nothing.
void Lv2Plugin::send_graph_file(const std::string &path) { pending_path_ = path; }

const NorvaneLv2Diagnostics *Lv2Plugin::diagnostics() const {
    return static_cast<const NorvaneLv2Diagnostics *>(
        lilv_instance_get_extension_data(instance_, NORVANE_LV2_DIAGNOSTICS_URI));
}

// The control port gets an empty sequence, or one patch:Set; the notify
// port's sequence header says how much room it has, as hosts do.
void Lv2Plugin::prepare_atom_ports() {
    if (control_port_ >= 0) {
        // The sequence is written afresh each cycle, so events from the previous one are not
        // delivered again.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, host_.urid_map());
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t *>(control_buffer_.data()), atom_buffer_bytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (!pending_path_.empty()) {
            // Time 0 puts the message on the first frame of the cycle.
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, host_.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, host_.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, host_.map("http://norvane.org/plugins/graph#file"));
            lv2_atom_forge_key(&forge, host_.map(LV2_PATCH__value));
            lv2_atom_forge_path(&forge, pending_path_.c_str(), static_cast<uint32_t>(pending_path_.size()));
            lv2_atom_forge_pop(&forge, &object);
            // Cleared so that the message goes out in one cycle only.
            pending_path_.clear();
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }
    if (notify_port_ >= 0) {
        auto *atom = reinterpret_cast<LV2_Atom *>(notify_buffer_.data());
        // Set before every run because the plug-in writes its own header over it. The size
        // excludes the atom header: 8192 - 8 = 8184 bytes.
        atom->size = atom_buffer_bytes - sizeof(LV2_Atom);
        atom->type = host_.map(LV2_ATOM__Chunk);
    }
}

void Lv2Plugin::read_notifications() {
    if (notify_port_ < 0) return;
    const auto *sequence = reinterpret_cast<const LV2_Atom_Sequence *>(notify_buffer_.data());
    // The type is still Chunk if the plug-in wrote no sequence, and there is nothing to read.
    if (sequence->atom.type != host_.map(LV2_ATOM__Sequence)) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        if (event->body.type != host_.map(LV2_ATOM__Object)) continue;
        const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
        const LV2_Atom *value = nullptr;
        lv2_atom_object_get(object, host_.map(LV2_PATCH__value), &value, 0);
        // The length is bounded by the atom's size, so a path is read correctly with or without a
        // terminating null. If several events carry a path, the last one wins.
        if (value && value->type == host_.map(LV2_ATOM__Path))
            notified_path_.assign(static_cast<const char *>(LV2_ATOM_BODY_CONST(value)),
                                  strnlen(static_cast<const char *>(LV2_ATOM_BODY_CONST(value)), value->size));
    }
}

// Called by the plug-in, normally from inside run(). The data is copied, since the caller's memory
// need not last until the job runs. Planned refusals are used up first; after that a ninth waiting
// job or more than 4096 bytes is refused.
LV2_Worker_Status Lv2Plugin::schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void *data) {
    auto &self = *static_cast<Lv2Plugin *>(handle);
    if (self.refusals_ > 0) {
        --self.refusals_;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    if (self.request_count_ == self.requests_.size() || size > Message{}.data.size()) return LV2_WORKER_ERR_NO_SPACE;
    Message &slot = self.requests_[self.request_count_++];
    slot.size = size;
    std::memcpy(slot.data.data(), data, size);
    return LV2_WORKER_SUCCESS;
}

// Called from within work(). Responses are stored until all waiting jobs have run, so at most
// eight fit in one pump.
LV2_Worker_Status Lv2Plugin::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void *data) {
    auto &self = *static_cast<Lv2Plugin *>(handle);
    if (self.response_count_ == self.responses_.size() || size > Message{}.data.size()) return LV2_WORKER_ERR_NO_SPACE;
    Message &slot = self.responses_[self.response_count_++];
    slot.size = size;
    std::memcpy(slot.data.data(), data, size);
    return LV2_WORKER_SUCCESS;
}

// The jobs run here at once, as a worker thread would run them between
// two cycles; their responses reach the plug-in as on the audio thread.
void Lv2Plugin::answer_work() {
    // The hold is lifted for good, so later runs pump the worker again until the next hold_work().
    held_ = false;
    pump_worker();
}

void Lv2Plugin::pump_worker() {
    if (!worker_ || held_) return;
    const LV2_Handle handle = lilv_instance_get_handle(instance_);
    for (std::size_t i = 0; i < request_count_; ++i) {
        worker_->work(handle, respond, this, requests_[i].size, requests_[i].data.data());
        ++jobs_done_;
    }
    // Emptied before the responses are delivered, so a job scheduled from work_response() stays
    // queued for the next pump instead of being wiped.
    request_count_ = 0;
    const std::size_t before = thread_allocations();
    {
        const AudioThreadScope audio_thread;
        for (std::size_t i = 0; i < response_count_; ++i)
            worker_->work_response(handle, responses_[i].size, responses_[i].data.data());
        // end_run is optional in the worker interface. When present it is called on every pump,
        // even one with no responses.
        if (worker_->end_run) worker_->end_run(handle);
    }
    rt_allocations_ += thread_allocations() - before;
    response_count_ = 0;
}

// Audio ports are reconnected on each call because the buffers may move between calls. Too few
// buffers make at() throw before the plug-in runs; surplus ones are ignored.
void Lv2Plugin::run(const std::vector<const float *> &in, const std::vector<float *> &out, std::uint32_t frames) {
    for (std::size_t c = 0; c < audio_in_.size(); ++c)
        lilv_instance_connect_port(instance_, audio_in_[c], const_cast<float *>(in.at(c)));
    for (std::size_t o = 0; o < audio_out_.size(); ++o)
        lilv_instance_connect_port(instance_, audio_out_[o], out.at(o));
    // Kept ahead of the counted section, so that URIs mapped and atoms forged by the host are not
    // charged to the plug-in.
    prepare_atom_ports();
    const std::size_t before = thread_allocations();
    {
        const AudioThreadScope audio_thread;
        lilv_instance_run(instance_, frames);
    }
    ++runs_;
    rt_allocations_ += thread_allocations() - before;
    read_notifications();
    // Runs after the cycle, so a job scheduled in this run() has its response delivered before the
    // next one, unless work is held.
    pump_worker();
}

// The first input sets the length, so the others need at least as many frames; with no input
// nothing runs and the outputs are empty. `longest` must be at least 1.
std::vector<std::vector<float>> run_in_pieces(Lv2Plugin &plugin, const std::vector<std::vector<float>> &input,
                                              std::uint32_t seed, std::uint32_t longest) {
    const std::size_t frames = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> output(plugin.audio_outputs(), std::vector<float>(frames, 0.0f));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> length(1, longest);
    std::vector<const float *> in(plugin.audio_inputs());
    std::vector<float *> out(plugin.audio_outputs());
    for (std::size_t done = 0; done < frames;) {
        // The last piece is cut to what remains: for 5000 frames, draws of 3000 and 2500 give runs
        // of 3000 and 2000.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(length(random), frames - done));
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = input.at(c).data() + done;
        for (std::size_t o = 0; o < out.size(); ++o)
            out[o] = output[o].data() + done;
        plugin.run(in, out, n);
        done += n;
    }
    return output;
}

} // namespace norvane::test
