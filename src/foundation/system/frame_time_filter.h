#pragma once
// Turns measured frame times into a smoothed time step: each time is clamped
// to [0.0005, 0.2] s; once eleven are known, the newest is replaced by the
// mean of the middle seven of the last eleven (so single spikes and stalls do
// not count); then the step is blended exponentially, 0.1 new to 0.9 old, and
// clamped again. All arithmetic is single precision, in a fixed order, so a
// given sequence of times always gives the same steps. Plain value; one
// thread (the frame loop).
//
//   FrameTimeFilter filter;
//   filter.add(f32(seconds_since_pinned(last))); f32 dt = filter.smoothed();

#include "foundation/core/types.h"

namespace torven {

class FrameTimeFilter {
public:
    static constexpr u32 window = 11;

    void add(f32 dt);

    f32 smoothed() const { return smoothed_; }
    u32 sample_count() const { return sample_count_; }
    // Sample i, oldest first (i < sample_count()).
    f32 sample(u32 i) const { return samples_[i]; }

private:
    f32 clamp(f32 value) const;

    f32 maximum_ = 0.2f;
    f32 minimum_ = 0.0005f;
    u32 sample_count_ = 0;
    f32 samples_[window] = {};
    f32 smoothed_ = 0.0f;
};

}  // namespace torven
