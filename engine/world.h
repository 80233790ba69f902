// The world: settings, global buffers and the real-time pool that all of a
// module's units share.
#pragma once

#include "norvane_host.h"
#include "rt_pool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norvane {

struct WorldOptions {
    int block_size = 64;
    double sample_rate = 48000.0;
    int verbosity = 0;
    std::uint32_t num_buffers = 16;
    std::size_t pool_bytes = RtPool::default_bytes;
    RtPool::Touch pool_touch = RtPool::Touch::whole_region;
};

// Storage of host buffers (global or graph-local). Never called from a
// calculation function: tests and tools change buffers between blocks.
class BufferStore {
public:
    explicit BufferStore(std::size_t records);
    std::size_t size() const { return records_.size(); }
    SoundBuffer *records() { return records_.data(); }
    SoundBuffer &record(std::size_t index);

    // Gives buffer `index` fresh zeroed storage of `frames` samples
    // (replacing any it had: the data moves to a new address).
    void allocate(std::size_t index, int frames);
    // Changes the sample count, keeping the data's address when it shrinks
    // and moving it when it grows.
    void resize(std::size_t index, int frames);
    // Removes the storage: sample_data becomes NULL, sample_count 0.
    void remove(std::size_t index);
    // Sets the record directly (e.g. a count without data); the caller keeps
    // `data` alive.
    void set_raw(std::size_t index, float *data, int count);

private:
    std::vector<SoundBuffer> records_;
    std::vector<std::unique_ptr<float[]>> storage_;
    std::vector<std::size_t> capacity_;
};

class World {
public:
    explicit World(const WorldOptions &options = {});
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    HostWorld *host() { return &host_; }
    const HostWorld *host() const { return &host_; }
    int block_size() const { return host_.block_size; }
    double sample_rate() const { return host_.sample_rate; }
    void set_verbosity(int v) { host_.verbosity = v; }

    RtPool &pool() { return pool_; }
    BufferStore &buffers() { return buffers_; }

    // The World behind a HostWorld handed to the module.
    static World *from_host(HostWorld *host);

private:
    RtPool pool_;
    BufferStore buffers_;
    HostWorld host_{};
};

} // namespace norvane
