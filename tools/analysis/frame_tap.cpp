#include "tools/analysis/frame_tap.h"

#include "tools/graph/input_error.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace norvane {

namespace {

// Calculation functions get only the unit, so the stand-in finds its tap
// here. Graphs of several threads are tapped at once (Python's scalograms)
// without a lock, which a fork on another thread could leave held in the
// child: a tap claims a free slot, stores itself, then its unit; a lookup
// that finds its unit finds its tap. No other thread writes a slot that
// holds a live tap's unit.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<FrameTap *> tap{nullptr};
    std::atomic<UnitHeader *> unit{nullptr};
};
std::array<Slot, 64> slots;

FrameTap *tap_of(const UnitHeader *unit) {
    for (const Slot &slot : slots)
        if (slot.unit.load(std::memory_order_acquire) == unit) return slot.tap.load(std::memory_order_relaxed);
    return nullptr;
}

// The buffer a chain value names, by the rule every chain unit applies:
// global numbers first, then the graph's local buffers, and the first
// global buffer for a number past them.
const SoundBuffer *resolve(const UnitHeader *unit, int number) {
    const HostWorld *world = unit->world;
    if (static_cast<std::uint32_t>(number) < world->num_buffers) return &world->buffers[number];
    const long long local = static_cast<long long>(number) - static_cast<long long>(world->num_buffers);
    if (local >= 0 && local <= unit->parent->local_buffer_count) return &unit->parent->local_buffers[local];
    return world->num_buffers > 0 ? &world->buffers[0] : nullptr;
}

std::size_t largest_buffer(const GraphDesign &design) {
    int largest = 0;
    for (const int frames : design.buffers)
        largest = std::max(largest, frames);
    for (const int frames : design.local_buffers)
        largest = std::max(largest, frames);
    return static_cast<std::size_t>(largest);
}

} // namespace

void frame_tap_calc(UnitHeader *unit, int sample_count) {
    FrameTap *tap = tap_of(unit);
    if (!tap) return; // never: the stand-in is installed together with its slot
    if (!tap->after_) tap->capture(unit, unit->input_samples[0][0]);
    tap->original_(unit, sample_count);
    if (tap->after_) tap->capture(unit, unit->output_samples[0][0]);
}

FrameTap::FrameTap(BuiltGraph &built, const std::string &unit_id) {
    const auto found = built.units.find(unit_id);
    if (found == built.units.end()) throw InputError("--at " + unit_id + ": no unit of the graph has this id");
    unit_ = built.graph->unit(found->second);
    original_ = unit_->calc_function;
    after_ = built.design.find(unit_id)->unit == "DWT";
    frame_.assign(largest_buffer(built.design), 0.0f);
    if (tap_of(unit_)) throw InputError("--at " + unit_id + ": this unit is tapped already");
    const auto free_slot = std::find_if(slots.begin(), slots.end(), [](Slot &s) { return !s.used.exchange(true); });
    if (free_slot == slots.end())
        throw InputError("--at " + unit_id + ": " + std::to_string(slots.size()) + " units are tapped at once already");
    free_slot->tap.store(this, std::memory_order_relaxed);
    free_slot->unit.store(unit_, std::memory_order_release);
    unit_->calc_function = frame_tap_calc;
}

FrameTap::~FrameTap() {
    unit_->calc_function = original_;
    for (Slot &slot : slots)
        if (slot.tap.load(std::memory_order_relaxed) == this && slot.unit.load(std::memory_order_relaxed) == unit_) {
            slot.unit.store(nullptr, std::memory_order_relaxed);
            slot.tap.store(nullptr, std::memory_order_relaxed);
            slot.used.store(false, std::memory_order_release);
        }
}

std::span<const float> FrameTap::take_frame() {
    if (!fresh_) return {};
    fresh_ = false;
    return {frame_.data(), length_};
}

void FrameTap::capture(const UnitHeader *unit, float chain_value) noexcept {
    if (!(chain_value >= 0.0f) || chain_value >= 2147483648.0f) return;
    const SoundBuffer *buffer = resolve(unit, static_cast<int>(chain_value));
    if (!buffer || !buffer->sample_data || buffer->sample_count <= 0) return;
    length_ = std::min(frame_.size(), static_cast<std::size_t>(buffer->sample_count));
    std::copy_n(buffer->sample_data, length_, frame_.begin());
    fresh_ = true;
    if (!replacing_) return;
    float *to = buffer->sample_data;
    const auto size = static_cast<std::size_t>(buffer->sample_count);
    const std::size_t given = next_row_ < row_count_ ? std::min(row_length_, size) : 0;
    if (given > 0) std::copy_n(rows_ + next_row_ * row_length_, given, to);
    std::fill(to + given, to + size, 0.0f);
    ++next_row_;
}

void FrameTap::replace_frames(const float *rows, std::size_t count, std::size_t length) {
    if (after_) throw InputError("frames can replace what reaches a unit after the DWT, not the DWT's own");
    rows_ = rows;
    row_count_ = count;
    row_length_ = length;
    next_row_ = 0;
    replacing_ = true;
}

} // namespace norvane
