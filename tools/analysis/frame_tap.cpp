#include "tools/analysis/frame_tap.h"

#include "tools/graph/input_error.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norvane {

namespace {

// Calculation functions get only the unit, so the stand-in finds its tap
// here. A few slots are plenty: a render draws one unit.
struct Slot {
    UnitHeader *unit = nullptr;
    FrameTap *tap = nullptr;
};
std::array<Slot, 8> slots;

FrameTap *tap_of(const UnitHeader *unit) {
    for (const Slot &slot : slots)
        if (slot.unit == unit) return slot.tap;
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
    auto free_slot = std::find_if(slots.begin(), slots.end(), [](const Slot &s) { return s.unit == nullptr; });
    if (tap_of(unit_) || free_slot == slots.end())
        throw InputError("--at " + unit_id + ": this unit is tapped already");
    *free_slot = Slot{unit_, this};
    unit_->calc_function = frame_tap_calc;
}

FrameTap::~FrameTap() {
    unit_->calc_function = original_;
    for (Slot &slot : slots)
        if (slot.tap == this) slot = Slot{};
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
}

} // namespace norvane
