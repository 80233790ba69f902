// A fixed delay of the samples pushed through it: the plug-ins' dry
// signal, delayed by their latency so that it lines up with what their
// chain gives. [construction] prepare(), [audio-thread] push().
#pragma once

#include <cstddef>
#include <vector>

namespace norvane::lv2 {

class DelayLine {
public:
    void prepare(std::size_t length) {
        ring_.assign(length, 0.0f);
        at_ = 0;
    }
    // The sample pushed `length` calls ago (0 before that); with a length
    // of 0, `now` itself.
    float push(float now) {
        if (ring_.empty()) return now;
        const float out = ring_[at_];
        ring_[at_] = now;
        at_ = at_ + 1 == ring_.size() ? 0 : at_ + 1;
        return out;
    }

private:
    std::vector<float> ring_;
    std::size_t at_ = 0;
};

} // namespace norvane::lv2
