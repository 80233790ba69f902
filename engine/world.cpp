/*
 * Keeps the sample buffers the host exposes and fills in the host struct that points at them. A
 * buffer is one index into three parallel vectors: the record the host reads, the block owned here
 * and that block's capacity. Mutators call record() first, so its range check also guards the
 * other two vectors.
 */
#include "world.h"

#include "error.h"

#include <algorithm>
#include <string>

namespace norvane {

BufferStore::BufferStore(std::size_t records)
    : records_(records, SoundBuffer{nullptr, 0}), storage_(records), capacity_(records, 0) {}

SoundBuffer &BufferStore::record(std::size_t index) {
    if (index >= records_.size())
        throw Error("buffer " + std::to_string(index) + " does not exist (there are " +
                    std::to_string(records_.size()) + ")");
    return records_[index];
}

void BufferStore::allocate(std::size_t index, int frames) {
    SoundBuffer &b = record(index);
    if (frames < 0) throw Error("buffer " + std::to_string(index) + ": negative size " + std::to_string(frames));
    const auto n = static_cast<std::size_t>(frames);
    // A fresh block each time, so the data really moves to a new address.
    auto fresh = std::make_unique<float[]>(n == 0 ? 1 : n);
    // With 0 frames the block still holds one float, so sample_data is non-null while count and
    // capacity are 0.
    storage_[index] = std::move(fresh);
    capacity_[index] = n;
    b.sample_data = storage_[index].get();
    b.sample_count = frames;
}

void BufferStore::resize(std::size_t index, int frames) {
    SoundBuffer &b = record(index);
    if (frames < 0) throw Error("buffer " + std::to_string(index) + ": negative size " + std::to_string(frames));
    const auto n = static_cast<std::size_t>(frames);
    // Compares with capacity, not the current count: after allocate(100) and resize(10),
    // resize(80) keeps the address and the old samples 10 to 79 reappear.
    if (storage_[index] && n <= capacity_[index]) {
        b.sample_data = storage_[index].get();
        b.sample_count = frames;
        return;
    }
    auto grown = std::make_unique<float[]>(n);
    if (storage_[index]) std::copy_n(storage_[index].get(), std::min<std::size_t>(capacity_[index], n), grown.get());
    storage_[index] = std::move(grown);
    capacity_[index] = n;
    b.sample_data = storage_[index].get();
    b.sample_count = frames;
}

void BufferStore::remove(std::size_t index) {
    SoundBuffer &b = record(index);
    storage_[index].reset();
    capacity_[index] = 0;
    b.sample_data = nullptr;
    b.sample_count = 0;
}

void BufferStore::set_raw(std::size_t index, float *data, int count) {
    // The owned block and its capacity stay untouched, so a later resize() that fits points the
    // record back at them.
    SoundBuffer &b = record(index);
    b.sample_data = data;
    b.sample_count = count;
}

World::World(const WorldOptions &options) : pool_(options.pool_bytes, options.pool_touch), buffers_(options.num_buffers) {
    if (options.block_size < 1) throw Error("block size must be at least 1, not " + std::to_string(options.block_size));
    // Written as a negated comparison so that NaN is refused too.
    if (!(options.sample_rate > 0.0)) throw Error("sample rate must be above 0");
    host_.num_buffers = options.num_buffers;
    // The record vector never changes length after construction, so this pointer holds for the
    // World's lifetime.
    host_.buffers = options.num_buffers ? buffers_.records() : nullptr;
    host_.block_size = options.block_size;
    host_.verbosity = options.verbosity;
    host_.sample_rate = options.sample_rate;
    host_.host_data = this;
}

World *World::from_host(HostWorld *host) { return static_cast<World *>(host->host_data); }

} // namespace norvane
