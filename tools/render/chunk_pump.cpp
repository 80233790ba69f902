#include "tools/render/chunk_pump.h"

#include <algorithm>
#include <system_error>

namespace norvane {

namespace {

// Chunks held each way: enough to ride over a slow read or write (a page
// fault of the file, the disk's writeback) without the graph waiting,
// little memory at any width.
constexpr std::size_t ring_slots = 8;
// The thread, once it has nothing to do, is woken only when this many
// chunks wait to be written or read: a wake-up costs the loop a system
// call, and one per chunk would be a good part of what the thread saves.
constexpr std::size_t wake_at = ring_slots / 2;
// What the caller's thread reads or writes of a regular file at once:
// larger pieces cost no less (measured with a file of 23 MB), smaller ones
// up to a third more of the kernel's time.
constexpr std::size_t batch_bytes = 256 << 10;

std::size_t chunks_per_batch(bool batched, std::size_t chunk, std::size_t width) {
    const std::size_t bytes = chunk * std::max<std::size_t>(width, 1) * sizeof(float);
    return batched ? std::max<std::size_t>(1, batch_bytes / bytes) : 1;
}

} // namespace

ChunkPump::ChunkPump(SoundSource &source, SoundSink &sink, std::size_t chunk, std::size_t input_channels,
                     std::size_t output_channels, bool background)
    : source_(source), sink_(sink), chunk_(chunk) {
    reads_ahead_ = background && source.can_read_ahead();
    writes_behind_ = background && sink.can_write_behind();
    size_buffers(input_channels, output_channels);
    if (!reads_ahead_ && !writes_behind_) return;
    try {
        worker_ = std::thread(&ChunkPump::work, this);
    } catch (const std::system_error &) {
        // No thread to be had: the caller's thread does it all.
        reads_ahead_ = writes_behind_ = false;
        size_buffers(input_channels, output_channels);
    }
}

// Each way, a ring of chunks when the thread moves them, else the batch of
// chunks the caller's thread reads into or writes from.
void ChunkPump::size_buffers(std::size_t input_channels, std::size_t output_channels) {
    const auto size = [this](bool ring, std::vector<Slot> &slots, std::vector<float> &own, std::size_t width,
                             std::size_t batch) {
        slots.assign(ring ? ring_slots : 0, Slot{});
        for (Slot &slot : slots)
            slot.data.resize(chunk_ * width);
        own.assign(ring ? 0 : chunk_ * width * batch, 0.0f);
    };
    input_width_ = input_channels;
    output_width_ = output_channels;
    input_batch_ = chunks_per_batch(source_.can_read_ahead(), chunk_, input_channels);
    output_batch_ = chunks_per_batch(sink_.can_write_behind(), chunk_, output_channels);
    size(reads_ahead_, in_ring_, own_input_, input_channels, input_batch_);
    size(writes_behind_, out_ring_, own_output_, output_channels, output_batch_);
}

ChunkPump::~ChunkPump() { stop(); }

void ChunkPump::stop() {
    if (!worker_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_worker_.notify_one();
    worker_.join();
}

void ChunkPump::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const bool can_write = writes_behind_ && out_count_ > 0 && !write_error_;
        const bool can_read = reads_ahead_ && !reading_done_ && in_count_ < ring_slots;
        const std::size_t ready = in_count_ - (in_held_ ? 1 : 0);
        if (can_read && (!can_write || ready == 0)) {
            // The slot after the full ones: the caller does not touch it
            // until it is counted.
            Slot &slot = in_ring_[(in_first_ + in_count_) % ring_slots];
            lock.unlock();
            slot.error = nullptr;
            slot.frames = 0;
            try {
                slot.frames = source_.read(slot.data.data(), chunk_);
            } catch (...) {
                slot.error = std::current_exception();
            }
            lock.lock();
            if (slot.error || slot.frames < chunk_) reading_done_ = true;
            ++in_count_;
            wake_caller_.notify_one();
        } else if (can_write) {
            Slot &slot = out_ring_[out_first_];
            lock.unlock();
            std::exception_ptr error;
            try {
                sink_.write(slot.data.data(), slot.frames);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                // Nothing more reaches a sink that has failed.
                write_error_ = error;
                out_count_ = 0;
            } else {
                out_first_ = (out_first_ + 1) % ring_slots;
                --out_count_;
            }
            wake_caller_.notify_one();
        } else {
            wake_worker_.wait(lock);
        }
    }
}

ChunkPump::Input ChunkPump::next_input() {
    if (!reads_ahead_) {
        if (own_input_next_ == own_input_frames_) {
            if (input_ended_) return {own_input_.data(), 0};
            const std::size_t wanted = chunk_ * input_batch_;
            own_input_frames_ = source_.read(own_input_.data(), wanted);
            own_input_next_ = 0;
            input_ended_ = own_input_frames_ < wanted;
        }
        // Chunks start at whole chunks of the batch, so a short last one
        // still has a chunk's room, which the caller may fill.
        float *data = own_input_.data() + own_input_next_ * input_width_;
        const std::size_t frames = std::min(chunk_, own_input_frames_ - own_input_next_);
        own_input_next_ += frames;
        return {data, frames};
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (in_held_) {
        in_first_ = (in_first_ + 1) % ring_slots;
        --in_count_;
        in_held_ = false;
        // The thread sleeps only with nothing to do, so it is woken here
        // at the latest when every slot is free.
        if (ring_slots - in_count_ >= wake_at) wake_worker_.notify_one();
    }
    wake_caller_.wait(lock, [this] { return in_count_ > 0 || reading_done_; });
    if (in_count_ == 0) return {in_ring_[in_first_].data.data(), 0};
    Slot &slot = in_ring_[in_first_];
    in_held_ = true;
    if (slot.error) std::rethrow_exception(slot.error);
    return {slot.data.data(), slot.frames};
}

void ChunkPump::check_write_error() {
    if (write_error_) std::rethrow_exception(write_error_);
}

float *ChunkPump::output_room() {
    if (!writes_behind_) {
        if (own_output_frames_ + chunk_ > chunk_ * output_batch_) flush_own_output();
        return own_output_.data() + own_output_frames_ * output_width_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_caller_.wait(lock, [this] { return out_count_ < ring_slots || write_error_; });
    check_write_error();
    return out_ring_[(out_first_ + out_count_) % ring_slots].data.data();
}

void ChunkPump::write_output(std::size_t frames) {
    if (frames == 0) return;
    if (!writes_behind_) {
        own_output_frames_ += frames;
        if (own_output_frames_ + chunk_ > chunk_ * output_batch_) flush_own_output();
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    check_write_error();
    out_ring_[(out_first_ + out_count_) % ring_slots].frames = frames;
    ++out_count_;
    // Woken at the latest before the ring is full (and by finish()).
    if (out_count_ >= wake_at) wake_worker_.notify_one();
}

void ChunkPump::flush_own_output() {
    const std::size_t frames = own_output_frames_;
    // Held no longer, whether the sink takes them or throws.
    own_output_frames_ = 0;
    if (frames > 0) sink_.write(own_output_.data(), frames);
}

void ChunkPump::finish() {
    if (!writes_behind_) {
        flush_own_output();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_worker_.notify_one();
    wake_caller_.wait(lock, [this] { return out_count_ == 0 || write_error_; });
    check_write_error();
}

} // namespace norvane
