/*
 * Each measured time passes through the sample window, then the trimmed mean, then a blend with
 * the previous result, which smoothed_ carries between calls.
 */
#include "foundation/system/frame_time_filter.h"

namespace torven {

f32 FrameTimeFilter::clamp(f32 value) const {
    if (value > maximum_)
        return maximum_;
    if (value < minimum_)
        return minimum_;
    return value;
}

void FrameTimeFilter::add(f32 dt) {
    dt = clamp(dt);
    if (sample_count_ < window) {
        samples_[sample_count_++] = dt;
    } else {
        // Shifting down keeps the samples oldest first, as sample() promises.
        for (u32 i = 1; i < window; ++i)
            samples_[i - 1] = samples_[i];
        samples_[window - 1] = dt;
    }
    if (sample_count_ == window) {
        f32 sorted[window];
        for (u32 i = 0; i < window; ++i) {
            // Insertion sort, ascending.
            f32 value = samples_[i];
            u32 j = i;
            for (; j > 0 && sorted[j - 1] > value; --j)
                sorted[j] = sorted[j - 1];
            sorted[j] = value;
        }
        // The seven middle values, sorted positions 2 to 8, times 1/7.
        f32 sum = 0.0f;
        for (u32 i = 2; i <= 8; ++i)
            sum += sorted[i];
        dt = sum * 0.142857149f;
    }
    // smoothed_ starts at 0, so a first time of 0.016 gives only 0.0016; steady input climbs to
    // its value over many calls.
    smoothed_ = clamp(dt * 0.1f + smoothed_ * 0.9f);
}

}  // namespace torven
