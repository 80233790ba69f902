// The LV2 entry points of the bundle's plug-ins.
//
// Each instance runs its graph through an Engine. Controls that the units
// read every block are set onto their inputs at the start of each run().
// Controls that the units read only when they are built (frame size,
// wavelet, the graph file) need a new graph: run() asks the host's worker
// to build one, the worker's answer arrives between two run() calls, and
// the new engine runs unheard until its output is whole (its latency and
// one frame more, for the overlap-add to fill), then fades in over 10 ms
// while the old one fades out. The old engine goes back to the worker to be freed. So run() allocates nothing,
// takes no lock and does no I/O.
//
// Without a worker (an offline host) such a control takes effect at the
// next activate().
#include "diagnostics.h"
#include "engine.h"
#include "output_guard.h"
#include "plugin_catalog.h"

#include "tools/graph/input_error.h"
#include "tools/graph/unit_catalog.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace norvane::lv2 {

namespace {

// At 48000 Hz this makes a fade of 480 frames, at 44100 Hz one of 441. instantiate() turns it into
// frames once, since the rate is fixed for the life of an instance.
constexpr double fade_seconds = 0.01;
// Counts the terminating zero, so the longest path that fits is 2047 bytes. It bounds both
// wanted_path and the stack buffer in request_build(), which lets the audio thread handle paths
// without allocating.
constexpr std::size_t max_path = 2048;
constexpr int max_channels = 2;

const std::string graph_file_uri = std::string(uri_base) + "graph#file";
// One double per channel: the white-noise deviation a learned stretch
// had, as sessions saved before each level's noise was learned hold it.
const std::string learned_noise_uri = std::string(uri_base) + "ns#learnedNoise";
// A vector of doubles per channel: the noise of one windowed coefficient
// at each first index (the scaling coefficient, then the levels from the
// coarsest), as NoiseProfile holds it.
const std::string learned_levels_uri = std::string(uri_base) + "ns#learnedLevels";

// Both counts cover every instance in the process. They are atomic because the worker and the
// host's construction thread can each free engines.
std::atomic<std::size_t> torn_down{0};
std::atomic<std::size_t> blocks_left{0};

// Frees an engine, counting what its units left in its pool. [worker,
// construction]
void destroy_engine(Engine *engine) {
    if (!engine) return;
    engine->stream.reset();
    engine->built.graph.reset();
    blocks_left += engine->built.world->pool().live_blocks();
    if (engine->denoise) {
        engine->denoise->synthesis.graph.reset();
        blocks_left += engine->denoise->synthesis.world->pool().live_blocks();
    }
    ++torn_down;
    delete engine;
}

// Makes a plain reset, a move assignment or the end of an Instance go through destroy_engine(), so
// no engine held by an EnginePtr escapes the counts.
struct EngineDeleter {
    void operator()(Engine *engine) const { destroy_engine(engine); }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

// One module per bundle path, opened by the first instance and kept while
// the process lives (a module has no unload step).
const Module &bundle_module(const std::string &bundle) {
    // Guards the map, as a host may create instances from several threads. The returned reference
    // stays good after the lock is released, because entries are not erased and each module sits
    // behind its own pointer.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Module>> modules;
    const std::lock_guard<std::mutex> lock(mutex);
    // The lookup creates an empty entry for a new bundle. If open() throws, that entry stays empty
    // and the next instance tries again.
    auto &module = modules[bundle];
    if (!module) module = Module::open(bundle + "/norvane_wavelets.so");
    return *module;
}

struct Uris {
    LV2_URID atom_path, atom_double, atom_urid, atom_object, atom_vector;
    LV2_URID patch_set, patch_get, patch_property, patch_value;
    LV2_URID graph_file;
    std::array<LV2_URID, max_channels> learned_noise, learned_levels;
};

Uris map_uris(LV2_URID_Map *map) {
    Uris u{};
    auto m = [map](const std::string &uri) { return map->map(map->handle, uri.c_str()); };
    u.atom_path = m(LV2_ATOM__Path);
    u.atom_double = m(LV2_ATOM__Double);
    u.atom_urid = m(LV2_ATOM__URID);
    u.atom_object = m(LV2_ATOM__Object);
    u.atom_vector = m(LV2_ATOM__Vector);
    u.patch_set = m(LV2_PATCH__Set);
    u.patch_get = m(LV2_PATCH__Get);
    u.patch_property = m(LV2_PATCH__property);
    u.patch_value = m(LV2_PATCH__value);
    u.graph_file = m(graph_file_uri);
    for (int c = 0; c < max_channels; ++c) {
        u.learned_noise[static_cast<std::size_t>(c)] = m(learned_noise_uri + std::to_string(c));
        u.learned_levels[static_cast<std::size_t>(c)] = m(learned_levels_uri + std::to_string(c));
    }
    return u;
}

// The worker's messages. A build request carries the path after it; a
// report carries what the output guard changed, for the worker to log.
struct WorkRequest {
    enum class Type : std::uint32_t { build, destroy, report } type;
    Engine *engine;
    ChainSettings settings;
    std::uint32_t path_length;
    GuardTally tally;
    std::uint32_t generation; // a build's: the activation it was asked in
};
struct WorkResult {
    Engine *engine; // nullptr: the build failed (the worker logged why)
    std::uint32_t generation;
};

struct Instance {
    const PluginInfo *info = nullptr;
    const Module *module = nullptr;
    double rate = 48000.0;
    std::vector<void *> ports;
    std::vector<int> audio_in, audio_out;
    int latency_port = -1, frame_port = -1, wavelet_port = -1, control_port = -1, notify_port = -1;

    LV2_URID_Map *map = nullptr;
    LV2_Worker_Schedule *schedule = nullptr;
    LV2_Log_Logger logger{};
    Uris uris{};
    LV2_Atom_Forge forge{};

    // A new engine first runs unheard until its output is whole (its
    // latency, then one frame for the overlap-add to fill), then fades in.
    EnginePtr current, incoming;
    // fade_done counts frames since the incoming engine started, its unheard stretch included, so
    // the fade itself begins when fade_done reaches warm_up.
    std::size_t fade_done = 0, fade_length = 1, warm_up = 0;
    // Owning raw pointers, waiting for room in the worker's queue. As no EnginePtr holds them,
    // activate() and cleanup() free what is left by hand.
    std::array<Engine *, 8> retired{};
    std::vector<const float *> control_values; // per port: its value, or nullptr

    // The output guard's work: this run()'s, whether the run before had
    // any (an occurrence is reported once, when it starts), and a report
    // that waits for the worker (or, without one, for activate()).
    GuardTally guarded{};
    bool guarding = false;
    GuardTally unreported{};

    bool active = false;
    bool job_in_flight = false;
    // Counts activations: a build asked for before the last activate() is
    // of settings that activate() has built from the ports already.
    std::uint32_t generation = 0;
    ChainSettings requested;     // of the engine running or being built
    // Stays set until a build request is accepted. A second file that arrives meanwhile overwrites
    // wanted_path, so only the latest one is built.
    bool path_wanted = false;
    std::array<char, max_path> wanted_path{};
    bool send_path = false;
    // Counts the engines taken over from the worker; those built by activate() or restore() are
    // left out.
    std::atomic<std::uint32_t> rebuilds{0};

    // What state save() reads while run() goes on: the graph file, set by
    // the worker and restore() under the mutex (the audio thread never
    // touches it), and the learned noise profiles, which run() stores.
    std::mutex saved_mutex;
    std::string saved_path;
    std::array<std::array<std::atomic<double>, most_profile_values>, max_channels> learned{};
    std::array<std::atomic<int>, max_channels> learned_count{};
};

// An unconnected port, or one holding NaN or infinity, yields the fallback. check_rebuild() passes
// the settings in use as fallback, so such a port causes no rebuild.
ChainSettings port_settings(const Instance &self, const ChainSettings &fallback) {
    ChainSettings s = fallback;
    auto read = [&self](int port, int fallback_value, int low, int high) {
        if (port < 0 || !self.ports[static_cast<std::size_t>(port)]) return fallback_value;
        const float v = *static_cast<const float *>(self.ports[static_cast<std::size_t>(port)]);
        if (!std::isfinite(v)) return fallback_value;
        return std::clamp(static_cast<int>(std::lround(v)), low, high);
    };
    // The top of this range is the last of the wavelet kinds that the catalog's port offers, so
    // the two have to change together.
    s.wavelet = read(self.wavelet_port, s.wavelet, 0, 41);
    // The frame size is a power of two: the nearest one in range.
    const int frame = read(self.frame_port, s.frame, 256, 4096);
    // Rounding happens on the logarithm, so nearest means nearest in ratio: 1400 has log2 10.45
    // and gives 1024, while 1500 has 10.55 and gives 2048. Both ends of the range are powers of
    // two, so the result stays inside it.
    s.frame = 1 << static_cast<int>(std::lround(std::log2(static_cast<double>(frame))));
    return s;
}

// Used before the host has connected any port, when the values can come only from the catalog. A
// plug-in without these ports keeps the defaults of ChainSettings.
ChainSettings default_settings(const PluginInfo &info) {
    ChainSettings s;
    for (const PortInfo &port : info.ports) {
        if (port.role == PortRole::frame) s.frame = static_cast<int>(port.default_value);
        if (port.role == PortRole::wavelet) s.wavelet = static_cast<int>(port.default_value);
    }
    return s;
}

// The learned noise goes from an engine to its successor, so a rebuild
// does not forget what the user taught it.
void carry_noise(const Engine *from, Engine &to) {
    if (!from || !from->denoise || !to.denoise) return;
    const DenoiseStage &old = *from->denoise;
    DenoiseStage &stage = *to.denoise;
    set_noise_mode(stage, old.mode);
    for (std::size_t c = 0; c < std::min(old.lanes.size(), stage.lanes.size()); ++c) {
        const DenoiseLane &a = old.lanes[c];
        DenoiseLane &b = stage.lanes[c];
        if (old.levels == stage.levels) {
            b.learning = a.learning;
            b.learned_frames = a.learned_frames;
            b.learned = a.learned;
        } else {
            set_learned(b, stage.levels, a.learned);
        }
    }
}

void set_learned(Engine *engine, std::size_t channel, const NoiseProfile &profile) {
    if (engine && engine->denoise && channel < engine->denoise->lanes.size())
        set_learned(engine->denoise->lanes[channel], engine->denoise->levels, profile);
}

// Counted in frames of input. An engine whose longest frame is 2048 and whose latency is 1984, for
// example, runs unheard for 4032 frames.
std::size_t warm_up_frames(const Engine &engine) {
    return engine.longest_frame + engine.latency;
}

// [audio-thread]
void retire(Instance &self, Engine *engine) {
    if (!engine) return;
    // Takes the first free slot. Ownership passes to the slot here and stays there until
    // send_retired() hands it on.
    for (Engine *&slot : self.retired) {
        if (!slot) {
            slot = engine;
            return;
        }
    }
    // Never with a working worker: one engine retires per rebuild. Losing
    // it is better than freeing on the audio thread.
}

// [audio-thread]
void send_retired(Instance &self) {
    if (!self.schedule) return;
    for (Engine *&slot : self.retired) {
        if (!slot) continue;
        WorkRequest request{WorkRequest::Type::destroy, slot, {}, 0, {}, 0};
        if (self.schedule->schedule_work(self.schedule->handle, sizeof request, &request) == LV2_WORKER_SUCCESS)
            slot = nullptr;
    }
}

// False when the host's worker queue had no room: asked again next run().
// [audio-thread]
bool request_build(Instance &self, const ChainSettings &settings, const char *path) {
    std::array<std::uint8_t, sizeof(WorkRequest) + max_path> message;
    const std::size_t length = path ? strnlen(path, max_path - 1) : 0;
    WorkRequest request{WorkRequest::Type::build, nullptr, settings, static_cast<std::uint32_t>(length), {},
                        self.generation};
    std::memcpy(message.data(), &request, sizeof request);
    if (length) std::memcpy(message.data() + sizeof request, path, length);
    const auto size = static_cast<std::uint32_t>(sizeof request + length);
    if (self.schedule->schedule_work(self.schedule->handle, size, message.data()) != LV2_WORKER_SUCCESS) return false;
    self.job_in_flight = true;
    self.requested = settings;
    return true;
}

// Reads patch:Set and patch:Get messages of the graph file. [audio-thread]
void read_messages(Instance &self) {
    if (self.control_port < 0 || !self.map) return;
    // The host may leave the port unconnected, which reads as no messages.
    const auto *sequence = static_cast<const LV2_Atom_Sequence *>(self.ports[static_cast<std::size_t>(self.control_port)]);
    if (!sequence) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        if (event->body.type != self.uris.atom_object) continue;
        const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
        // A Get is only noted here; write_notifications() answers it later in the same run(), if
        // an engine with a file exists.
        if (object->body.otype == self.uris.patch_get) {
            self.send_path = true;
            continue;
        }
        if (object->body.otype != self.uris.patch_set) continue;
        const LV2_Atom *property = nullptr;
        const LV2_Atom *value = nullptr;
        lv2_atom_object_get(object, self.uris.patch_property, &property, self.uris.patch_value, &value, 0);
        // The property has to be a URID before its body can be read as one. A Set of another
        // property is skipped.
        if (!property || property->type != self.uris.atom_urid ||
            reinterpret_cast<const LV2_Atom_URID *>(property)->body != self.uris.graph_file)
            continue;
        // The strict bound leaves room for the zero written after the copy, so a body that fills
        // 2047 bytes still ends inside the array even if the sender left out its terminator.
        if (!value || value->type != self.uris.atom_path || value->size == 0 || value->size >= max_path) continue;
        std::memcpy(self.wanted_path.data(), LV2_ATOM_BODY_CONST(value), value->size);
        self.wanted_path[value->size] = '\0';
        self.path_wanted = true;
    }
}

// Asks for a new graph when a construction control or the file changed.
// [audio-thread]
void check_rebuild(Instance &self) {
    // One change at a time: nothing is asked for while a build is under way or a new engine is
    // still fading in. A control moved meanwhile is compared again afterwards, so its latest value
    // is the one built.
    if (!self.schedule || self.job_in_flight || self.incoming) return;
    if (self.info->kind == PluginKind::graph) {
        // The flag is cleared only on success, so a full queue leaves the file pending for the
        // next run().
        if (self.path_wanted && request_build(self, self.requested, self.wanted_path.data()))
            self.path_wanted = false;
        return;
    }
    // Compares with what was last requested, not with what is running. A build that failed is
    // therefore not asked for again every block, only once a control changes.
    const ChainSettings wanted = port_settings(self, self.requested);
    if (wanted.frame != self.requested.frame || wanted.wavelet != self.requested.wavelet)
        request_build(self, wanted, nullptr);
}

// Writes patch:Set of the graph file in use to the notify port.
// [audio-thread]
void write_notifications(Instance &self) {
    if (self.notify_port < 0 || !self.map) return;
    auto *sequence = static_cast<LV2_Atom_Sequence *>(self.ports[static_cast<std::size_t>(self.notify_port)]);
    if (!sequence) return;
    // On entry the host has put the room available in the size field. It has to be read before the
    // forge writes its header over the same memory.
    const uint32_t capacity = sequence->atom.size;
    lv2_atom_forge_set_buffer(&self.forge, reinterpret_cast<uint8_t *>(sequence), capacity);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&self.forge, &frame, 0);
    // While a new engine warms up or fades in, its file is the one reported, since it is about to
    // replace the other.
    const Engine *engine = self.incoming ? self.incoming.get() : self.current.get();
    // The flag survives until there is a path to send, so a Get that arrives before a file is
    // loaded is answered once one is.
    if (self.send_path && engine && !engine->graph_path.empty()) {
        self.send_path = false;
        lv2_atom_forge_frame_time(&self.forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&self.forge, &object, 0, self.uris.patch_set);
        lv2_atom_forge_key(&self.forge, self.uris.patch_property);
        lv2_atom_forge_urid(&self.forge, self.uris.graph_file);
        lv2_atom_forge_key(&self.forge, self.uris.patch_value);
        lv2_atom_forge_path(&self.forge, engine->graph_path.c_str(),
                            static_cast<uint32_t>(engine->graph_path.size()));
        lv2_atom_forge_pop(&self.forge, &object);
    }
    // Reached even with nothing to say, so the host finds a valid empty sequence instead of the
    // capacity it wrote there.
    lv2_atom_forge_pop(&self.forge, &frame);
}

// Port numbers past the engine's last output use that last output, so a graph with one output
// feeds both ports of a stereo plug-in: min(1, 0) is 0. The engine needs at least one output.
const float *engine_output(const Engine *engine, std::size_t output) {
    return engine->out[std::min(output, engine->out.size() - 1)].data();
}

// [audio-thread]
void render_chunk(Instance &self, std::size_t offset, std::size_t frames) {
    std::array<const float *, max_channels> in{};
    for (std::size_t c = 0; c < self.audio_in.size() && c < in.size(); ++c) {
        const auto *port = static_cast<const float *>(self.ports[static_cast<std::size_t>(self.audio_in[c])]);
        in[c] = port ? port + offset : nullptr;
    }
    if (self.current) process(*self.current, in.data(), frames);
    if (self.incoming) process(*self.incoming, in.data(), frames);
    for (std::size_t o = 0; o < self.audio_out.size(); ++o) {
        float *out = static_cast<float *>(self.ports[static_cast<std::size_t>(self.audio_out[o])]);
        if (!out) continue;
        out += offset;
        // With no graph (the graph plug-in before a file is chosen) the
        // sound passes through.
        const float *dry = in[std::min(o, self.audio_in.size() - 1)];
        const float *old_signal = self.current ? engine_output(self.current.get(), o) : dry;
        if (!self.incoming) {
            if (old_signal) std::copy_n(old_signal, frames, out);
            else std::fill_n(out, frames, 0.0f);
            continue;
        }
        const float *new_signal = engine_output(self.incoming.get(), o);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t at = self.fade_done + i;
            const float g = at < self.warm_up ? 0.0f
                                              : std::min(1.0f, static_cast<float>(at - self.warm_up + 1) /
                                                                   static_cast<float>(self.fade_length));
            const float before = old_signal ? old_signal[i] : 0.0f;
            out[i] = before + g * (new_signal[i] - before);
        }
    }
    for (const int port : self.audio_out)
        if (auto *out = static_cast<float *>(self.ports[static_cast<std::size_t>(port)]))
            guard_output(out + offset, frames, self.guarded);
    if (self.incoming) {
        self.fade_done += frames;
        if (self.fade_done >= self.warm_up + self.fade_length) {
            retire(self, self.current.release());
            self.current = std::move(self.incoming);
        }
    }
}

// The log line of what the output guard changed. [worker, construction]
void log_guard(Instance &self, const GuardTally &tally) {
    if (tally.non_finite > 0)
        lv2_log_warning(&self.logger, "%s: %u non-finite output samples (NaN or infinity) replaced by silence\n",
                        self.info->name.c_str(), tally.non_finite);
    if (tally.limited > 0)
        lv2_log_warning(&self.logger, "%s: the output reached %+.1f dBFS; %u samples limited to %+.1f dBFS\n",
                        self.info->name.c_str(), 20.0 * std::log10(static_cast<double>(tally.peak)), tally.limited,
                        20.0 * std::log10(static_cast<double>(output_ceiling)));
}

// Names what each generic control drives in the graph just loaded: LV2
// gives a port one fixed name, so the log is where the file's names reach
// the user. [worker, construction]
void log_graph_controls(Instance &self, const Engine &engine) {
    const GraphDesign &design = engine.built.design;
    for (int k = 1; k <= max_controls; ++k) {
        std::string name, targets;
        for (const ControlMapping &control : design.controls) {
            if (control.control != k) continue;
            if (name.empty()) name = control.name;
            const UnitDesign &unit = *design.find(control.unit);
            char range[160];
            std::snprintf(range, sizeof range, " (%g to %g, %g at 0.5)", static_cast<double>(control.minimum),
                          static_cast<double>(control.maximum),
                          static_cast<double>(unit.inputs[static_cast<std::size_t>(control.input)].value));
            const UnitInfo *info = find_unit_info(unit.unit);
            const std::string label = info ? std::string(info->inputs[static_cast<std::size_t>(control.input)].label)
                                           : std::to_string(control.input);
            targets += (targets.empty() ? "" : ", ") + control.unit + "." + label + range;
        }
        if (targets.empty()) continue;
        lv2_log_note(&self.logger, "%s: %s: Control %d%s%s%s drives %s\n", self.info->name.c_str(),
                     engine.graph_path.c_str(), k, name.empty() ? "" : " (", name.c_str(), name.empty() ? "" : ")",
                     targets.c_str());
    }
}

// Without a worker the report waits for a call that may do I/O.
void log_unreported(Instance &self) {
    if (!self.unreported.any()) return;
    log_guard(self, self.unreported);
    self.unreported = {};
}

// The run's guard work: a new occurrence goes to the worker to be logged,
// so run() itself never writes to the log. [audio-thread]
void report_guard(Instance &self) {
    if (self.guarded.any() && !self.guarding && !self.unreported.any()) self.unreported = self.guarded;
    self.guarding = self.guarded.any();
    self.guarded = {};
    if (!self.unreported.any() || !self.schedule) return;
    WorkRequest request{WorkRequest::Type::report, nullptr, {}, 0, self.unreported, 0};
    if (self.schedule->schedule_work(self.schedule->handle, sizeof request, &request) == LV2_WORKER_SUCCESS)
        self.unreported = {};
}

// ---- LV2 entry points ----

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *bundle_path,
                       const LV2_Feature *const *features) {
    const PluginInfo *info = find_plugin(descriptor->URI);
    if (!info) return nullptr;
    auto self = std::make_unique<Instance>();
    self->info = info;
    self->rate = rate;
    self->ports.assign(info->ports.size(), nullptr);
    // Stays null for ports that are not control inputs, which is how apply_controls() is handed
    // values by port number.
    self->control_values.assign(info->ports.size(), nullptr);
    for (std::size_t p = 0; p < info->ports.size(); ++p) {
        const PortInfo &port = info->ports[p];
        const int i = static_cast<int>(p);
        if (port.kind == PortKind::audio_in) self->audio_in.push_back(i);
        if (port.kind == PortKind::audio_out) self->audio_out.push_back(i);
        if (port.kind == PortKind::latency_out) self->latency_port = i;
        if (port.kind == PortKind::atom_in) self->control_port = i;
        if (port.kind == PortKind::atom_out) self->notify_port = i;
        if (port.role == PortRole::frame) self->frame_port = i;
        if (port.role == PortRole::wavelet) self->wavelet_port = i;
    }
    LV2_Log_Log *log = nullptr;
    // All three features are optional, so instantiation goes on without them. Lacking a map turns
    // off messages and state; lacking a schedule turns off rebuilds during run().
    lv2_features_query(features, LV2_URID__map, &self->map, false, LV2_WORKER__schedule, &self->schedule, false,
                       LV2_LOG__log, &log, false, nullptr);
    lv2_log_logger_init(&self->logger, self->map, log);
    if (self->map) {
        self->uris = map_uris(self->map);
        lv2_atom_forge_init(&self->forge, self->map);
    }
    // At least 1, as the gain in render_chunk() divides by it.
    self->fade_length = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate * fade_seconds)));
    self->requested = default_settings(*info);
    // An exception must not pass through the host's C call. On failure the smart pointer frees the
    // half-built instance and the host gets null.
    try {
        self->module = &bundle_module(bundle_path);
        // The graph plug-in starts with no engine, since no file is known yet. For the others the
        // engine is handed over to an EnginePtr, so that destroy_engine() frees it.
        if (info->kind != PluginKind::graph)
            self->current.reset(make_engine(*info, *self->module, rate, self->requested, {}).release());
    } catch (const std::exception &e) {
        lv2_log_error(&self->logger, "%s: %s\n", info->name.c_str(), e.what());
        return nullptr;
    }
    return self.release();
}

void connect_port(LV2_Handle handle, uint32_t port, void *data) {
    auto &self = *static_cast<Instance *>(handle);
    if (port >= self.ports.size()) return;
    self.ports[port] = data;
    // run() reads controls through this second list, so both have to be updated whenever the host
    // moves a port.
    if (self.info->ports[port].kind == PortKind::control_in) self.control_values[port] = static_cast<const float *>(data);
}

// Starts afresh: a new graph built from the controls as they are now.
// Writes the latency of the engine that plays to the latency port. [any
// thread the instance is called on]
void report_latency(Instance &self) {
    if (self.latency_port < 0 || !self.ports[static_cast<std::size_t>(self.latency_port)]) return;
    const Engine *engine = self.current.get();
    *static_cast<float *>(self.ports[static_cast<std::size_t>(self.latency_port)]) =
        engine ? static_cast<float>(engine->latency) : 0.0f;
}

void activate(LV2_Handle handle) {
    auto &self = *static_cast<Instance *>(handle);
    log_unreported(self);
    // Some hosts activate an instance that is already active, in the middle
    // of a pre-roll they have begun feeding it: a fresh engine there would
    // drop what was fed so far, the start of an export. Only activate()
    // after deactivate() starts afresh.
    if (self.active) return;
    self.active = true;
    ++self.generation;
    for (Engine *&slot : self.retired) {
        destroy_engine(slot);
        slot = nullptr;
    }
    self.incoming.reset();
    const ChainSettings settings = port_settings(self, self.requested);
    std::string path;
    if (self.info->kind == PluginKind::graph) {
        if (!self.current) {
            report_latency(self);
            return;
        }
        path = self.current->graph_path;
    }
    try {
        EnginePtr engine(make_engine(*self.info, *self.module, self.rate, settings, path).release());
        carry_noise(self.current.get(), *engine);
        self.current = std::move(engine);
        self.requested = settings;
    } catch (const std::exception &e) {
        lv2_log_error(&self.logger, "%s: %s\n", self.info->name.c_str(), e.what());
    }
    // A host that asks for the latency before the next run() gets the new
    // engine's.
    report_latency(self);
}

void run(LV2_Handle handle, uint32_t frames) {
    auto &self = *static_cast<Instance *>(handle);
    read_messages(self);
    check_rebuild(self);
    if (self.current) apply_controls(*self.current, *self.info, self.control_values.data());
    if (self.incoming) apply_controls(*self.incoming, *self.info, self.control_values.data());
    for (std::size_t done = 0; done < frames;) {
        const std::size_t count = std::min<std::size_t>(chunk_frames, frames - done);
        render_chunk(self, done, count);
        done += count;
    }
    send_retired(self);
    report_guard(self);
    write_notifications(self);
    if (self.current && self.current->denoise) {
        const std::vector<DenoiseLane> &lanes = self.current->denoise->lanes;
        for (std::size_t c = 0; c < lanes.size() && c < max_channels; ++c) {
            const NoiseProfile &profile = lanes[c].learned;
            for (int i = 0; i < profile.count; ++i) self.learned[c][static_cast<std::size_t>(i)].store(profile.values[i]);
            self.learned_count[c].store(profile.count);
        }
    }
    report_latency(self);
}

void deactivate(LV2_Handle handle) {
    auto &self = *static_cast<Instance *>(handle);
    self.active = false;
    log_unreported(self);
}

void cleanup(LV2_Handle handle) {
    auto *self = static_cast<Instance *>(handle);
    log_unreported(*self);
    for (Engine *slot : self->retired)
        destroy_engine(slot);
    delete self;
}

// ---- worker ----

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respond_handle,
                       uint32_t size, const void *data) {
    auto &self = *static_cast<Instance *>(handle);
    if (size < sizeof(WorkRequest)) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, sizeof request);
    if (request.type == WorkRequest::Type::destroy) {
        destroy_engine(request.engine);
        return LV2_WORKER_SUCCESS;
    }
    if (request.type == WorkRequest::Type::report) {
        log_guard(self, request.tally);
        return LV2_WORKER_SUCCESS;
    }
    const std::size_t length = std::min<std::size_t>(request.path_length, size - sizeof request);
    const std::string path(static_cast<const char *>(data) + sizeof request, length);
    WorkResult result{nullptr, request.generation};
    try {
        result.engine = make_engine(*self.info, *self.module, self.rate, request.settings, path).release();
        if (self.info->kind == PluginKind::graph) {
            log_graph_controls(self, *result.engine);
            const std::lock_guard<std::mutex> lock(self.saved_mutex);
            self.saved_path = path;
        }
    } catch (const std::exception &e) {
        lv2_log_error(&self.logger, "%s: %s\n", self.info->name.c_str(), e.what());
    }
    if (respond(respond_handle, sizeof result, &result) != LV2_WORKER_SUCCESS) {
        destroy_engine(result.engine);
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle handle, uint32_t size, const void *data) {
    auto &self = *static_cast<Instance *>(handle);
    if (size < sizeof(WorkResult)) return LV2_WORKER_ERR_UNKNOWN;
    WorkResult result;
    std::memcpy(&result, data, sizeof result);
    self.job_in_flight = false;
    if (!result.engine) return LV2_WORKER_SUCCESS;
    // An answer to a build asked for before activate() would swap in,
    // fading, an engine of settings activate() has already built afresh
    // from the ports: at the start of a host's export (Ardour asks during
    // its latency probe and may answer after the next activate()). A graph
    // file asked for is newer than the graph activate() rebuilt, and is kept.
    if (self.incoming || (result.generation != self.generation && self.info->kind != PluginKind::graph)) {
        retire(self, result.engine);
        return LV2_WORKER_SUCCESS;
    }
    carry_noise(self.current.get(), *result.engine);
    apply_controls(*result.engine, *self.info, self.control_values.data());
    self.incoming.reset(result.engine);
    self.fade_done = 0;
    self.warm_up = warm_up_frames(*result.engine);
    self.send_path = true;
    ++self.rebuilds;
    return LV2_WORKER_SUCCESS;
}

// ---- state ----

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state_handle, uint32_t,
                      const LV2_Feature *const *features) {
    auto &self = *static_cast<Instance *>(handle);
    if (!self.map) return LV2_STATE_ERR_NO_FEATURE;
    std::string path;
    {
        const std::lock_guard<std::mutex> lock(self.saved_mutex);
        path = self.saved_path;
    }
    if (!path.empty()) {
        LV2_State_Map_Path *map_path = nullptr;
        LV2_State_Free_Path *free_path = nullptr;
        lv2_features_query(features, LV2_STATE__mapPath, &map_path, false, LV2_STATE__freePath, &free_path, false,
                           nullptr);
        char *abstract = map_path ? map_path->abstract_path(map_path->handle, path.c_str()) : nullptr;
        const std::string stored = abstract ? abstract : path;
        if (abstract) {
            if (free_path) free_path->free_path(free_path->handle, abstract);
            else std::free(abstract);
        }
        store(state_handle, self.uris.graph_file, stored.c_str(), stored.size() + 1, self.uris.atom_path,
              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }
    if (self.info->kind == PluginKind::denoise_mono || self.info->kind == PluginKind::denoise_stereo) {
        for (int c = 0; c < self.info->channels; ++c) {
            const auto channel = static_cast<std::size_t>(c);
            struct {
                LV2_Atom_Vector_Body body;
                double values[most_profile_values];
            } vector{{sizeof(double), self.uris.atom_double}, {}};
            const int count = std::clamp(self.learned_count[channel].load(), 0, most_profile_values);
            for (int i = 0; i < count; ++i) vector.values[i] = self.learned[channel][static_cast<std::size_t>(i)].load();
            store(state_handle, self.uris.learned_levels[channel], &vector,
                  sizeof vector.body + static_cast<std::size_t>(count) * sizeof(double), self.uris.atom_vector,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        }
    }
    return LV2_STATE_SUCCESS;
}

// Channel c's learned profile in a saved state: each level's, or the one
// deviation of an older session, taken as white noise at every level;
// empty when the state holds none that fits. [state]
NoiseProfile restored_profile(const Instance &self, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state_handle,
                              int c) {
    NoiseProfile profile;
    const auto channel = static_cast<std::size_t>(c);
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void *value = retrieve(state_handle, self.uris.learned_levels[channel], &size, &type, &flags);
    if (value && type == self.uris.atom_vector && size >= sizeof(LV2_Atom_Vector_Body)) {
        LV2_Atom_Vector_Body body;
        std::memcpy(&body, value, sizeof body);
        const std::size_t count = (size - sizeof body) / sizeof(double);
        if (body.child_type == self.uris.atom_double && body.child_size == sizeof(double) && count >= 2 &&
            count <= static_cast<std::size_t>(most_profile_values)) {
            std::memcpy(profile.values, static_cast<const char *>(value) + sizeof body, count * sizeof(double));
            profile.count = static_cast<int>(count);
        }
        return profile;
    }
    value = retrieve(state_handle, self.uris.learned_noise[channel], &size, &type, &flags);
    // A double, so the restored level is the very one that was learned.
    if (!value || type != self.uris.atom_double || size != sizeof(double)) return profile;
    double sigma;
    std::memcpy(&sigma, value, sizeof sigma);
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return profile;
    // A white noise of deviation sigma puts sigma / sqrt 2 in one
    // coefficient of a sine-windowed frame, at every level.
    const Engine *engine = self.current ? self.current.get() : self.incoming.get();
    profile.count = engine && engine->denoise ? engine->denoise->levels + 1 : most_profile_values;
    std::fill_n(profile.values, profile.count, sigma * std::sqrt(0.5));
    return profile;
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state_handle,
                         uint32_t, const LV2_Feature *const *features) {
    auto &self = *static_cast<Instance *>(handle);
    if (!self.map) return LV2_STATE_ERR_NO_FEATURE;
    for (int c = 0; c < self.info->channels && c < max_channels; ++c) {
        const NoiseProfile profile = restored_profile(self, retrieve, state_handle, c);
        if (profile.count == 0) continue;
        for (int i = 0; i < profile.count; ++i)
            self.learned[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)].store(profile.values[i]);
        self.learned_count[static_cast<std::size_t>(c)].store(profile.count);
        set_learned(self.current.get(), static_cast<std::size_t>(c), profile);
        set_learned(self.incoming.get(), static_cast<std::size_t>(c), profile);
    }
    if (self.info->kind != PluginKind::graph) return LV2_STATE_SUCCESS;

    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void *value = retrieve(state_handle, self.uris.graph_file, &size, &type, &flags);
    if (!value || type != self.uris.atom_path || size == 0) return LV2_STATE_SUCCESS;
    std::string path(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
    LV2_State_Map_Path *map_path = nullptr;
    LV2_State_Free_Path *free_path = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &map_path, false, LV2_STATE__freePath, &free_path, false,
                       nullptr);
    if (map_path) {
        if (char *absolute = map_path->absolute_path(map_path->handle, path.c_str())) {
            path = absolute;
            if (free_path) free_path->free_path(free_path->handle, absolute);
            else std::free(absolute);
        }
    }
    // restore() never runs beside run() (it is not declared thread-safe),
    // so the new engine replaces the old one here, without a crossfade.
    try {
        EnginePtr engine(make_engine(*self.info, *self.module, self.rate, self.requested, path).release());
        log_graph_controls(self, *engine);
        self.current = std::move(engine);
        self.incoming.reset();
        const std::lock_guard<std::mutex> lock(self.saved_mutex);
        self.saved_path = path;
        self.send_path = true;
    } catch (const std::exception &e) {
        lv2_log_error(&self.logger, "%s: %s\n", self.info->name.c_str(), e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

// ---- diagnostics for test hosts ----

std::size_t pool_blocks_in_use(LV2_Handle handle) {
    const auto &self = *static_cast<Instance *>(handle);
    std::size_t blocks = 0;
    for (const Engine *engine : {self.current.get(), self.incoming.get()})
        if (engine) {
            blocks += engine->built.world->pool().live_blocks();
            if (engine->denoise) blocks += engine->denoise->synthesis.world->pool().live_blocks();
        }
    return blocks;
}
std::uint32_t instance_rebuilds(LV2_Handle handle) { return static_cast<Instance *>(handle)->rebuilds.load(); }
std::size_t engines_torn_down() { return torn_down.load(); }
std::size_t pool_blocks_left() { return blocks_left.load(); }

const void *extension_data(const char *uri) {
    // Static, because the host keeps the pointers after the call returns. An unknown URI gives
    // null, which is how LV2 says that an extension is not supported.
    static const LV2_Worker_Interface worker{work, work_response, nullptr};
    static const LV2_State_Interface state{save, restore};
    static const NorvaneLv2Diagnostics diagnostics{pool_blocks_in_use, instance_rebuilds, engines_torn_down,
                                                   pool_blocks_left};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    if (std::strcmp(uri, NORVANE_LV2_DIAGNOSTICS_URI) == 0) return &diagnostics;
    return nullptr;
}

// Each descriptor borrows its URI's characters, so the strings passed in have to outlive the
// result and must not change.
std::vector<LV2_Descriptor> make_descriptors(const std::vector<std::string> &uris) {
    std::vector<LV2_Descriptor> all;
    for (const std::string &uri : uris)
        all.push_back({uri.c_str(), instantiate, connect_port, activate, run, deactivate, cleanup, extension_data});
    return all;
}

} // namespace

} // namespace norvane::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    // The URIs' strings live in static storage: each is kept here.
    static const std::vector<std::string> uris = [] {
        std::vector<std::string> all;
        for (const auto &info : norvane::lv2::plugin_catalog())
            all.push_back(info.uri());
        return all;
    }();
    // Initialised after uris, whose strings it points into. A host counts the index up from 0
    // until it gets null.
    static const std::vector<LV2_Descriptor> descriptors = norvane::lv2::make_descriptors(uris);
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}
