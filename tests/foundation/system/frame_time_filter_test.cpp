#include "foundation/system/frame_time_filter.h"

#include <gtest/gtest.h>

namespace torven {
namespace {

TEST(FrameTimeFilter, FirstFrameIsClampedAndBlendedFromZero) {
    FrameTimeFilter filter;
    filter.add(1.0f);
    EXPECT_EQ(filter.sample(0), 0.2f);
    EXPECT_EQ(filter.smoothed(), 0.2f * 0.1f);
    EXPECT_FLOAT_EQ(filter.smoothed(), 0.02f);
}

TEST(FrameTimeFilter, MeasurementsAreClampedToTheirRange) {
    struct Case {
        f32 measured;
        f32 stored;
    };
    const Case cases[] = {{0.0f, 0.0005f}, {-1.0f, 0.0005f}, {0.0004f, 0.0005f},
                          {0.0005f, 0.0005f}, {0.1f, 0.1f},   {0.2f, 0.2f},
                          {0.25f, 0.2f},     {1e9f, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measured);
        FrameTimeFilter filter;
        filter.add(c.measured);
        EXPECT_EQ(filter.sample(0), c.stored);
        EXPECT_GE(filter.smoothed(), 0.0005f) << "the smoothed value is clamped too";
    }
}

TEST(FrameTimeFilter, SteadyFramesApproachTheirTimeGeometrically) {
    FrameTimeFilter filter;
    const f32 frame = 1.0f / 60.0f;
    double gap = frame;
    for (int i = 0; i < 60; ++i) {
        filter.add(frame);
        gap *= 0.9;
        EXPECT_NEAR(filter.smoothed(), frame - gap, 1e-6) << "frame " << i;
    }
    EXPECT_NEAR(filter.smoothed(), frame, 1e-4);
}

TEST(FrameTimeFilter, KeepsTheNewestElevenSamplesOldestFirst) {
    FrameTimeFilter filter;
    for (int i = 1; i <= 14; ++i)
        filter.add(0.001f * static_cast<f32>(i));
    ASSERT_EQ(filter.sample_count(), 11u);
    for (u32 i = 0; i < 11; ++i)
        EXPECT_EQ(filter.sample(i), 0.001f * static_cast<f32>(i + 4));
}

TEST(FrameTimeFilter, SpikesAmongElevenSamplesDoNotEnterTheMean) {
    // A scripted sequence: ten frames of 16 ms, then a 200 ms spike, then one
    // more normal frame. Before the window is full the measured (clamped) time
    // is blended in directly; from the eleventh sample on, the mean of the
    // middle seven replaces it.
    FrameTimeFilter filter;
    f32 expected = 0.0f;
    for (int i = 0; i < 10; ++i) {
        filter.add(0.016f);
        expected = 0.016f * 0.1f + expected * 0.9f;
        ASSERT_EQ(filter.smoothed(), expected) << "frame " << i;
    }
    const f32 middle_mean = (0.016f + 0.016f + 0.016f + 0.016f + 0.016f + 0.016f + 0.016f) * 0.142857149f;
    filter.add(0.5f);  // clamped to 0.2, then among the two largest
    expected = middle_mean * 0.1f + expected * 0.9f;
    EXPECT_EQ(filter.smoothed(), expected);
    EXPECT_NEAR(filter.smoothed(), 0.016f * (1.0f - 0.3138106f), 1e-6) << "0.9^11 of the way from 0";

    filter.add(0.030f);  // window: nine of 16 ms, the spike, 30 ms
    expected = middle_mean * 0.1f + expected * 0.9f;
    EXPECT_EQ(filter.smoothed(), expected);
}

TEST(FrameTimeFilter, MeanUsesSortedPositionsTwoToEight) {
    // Eleven distinct times: the two smallest and the two largest are dropped.
    FrameTimeFilter filter;
    const f32 times[11] = {0.011f, 0.003f, 0.009f, 0.001f, 0.007f, 0.005f,
                           0.002f, 0.010f, 0.004f, 0.008f, 0.006f};
    for (f32 t : times)
        filter.add(t);
    f32 before = 0.0f;
    for (int i = 0; i < 10; ++i)
        before = times[i] * 0.1f + before * 0.9f;
    const f32 sum = 0.003f + 0.004f + 0.005f + 0.006f + 0.007f + 0.008f + 0.009f;
    EXPECT_EQ(filter.smoothed(), sum * 0.142857149f * 0.1f + before * 0.9f);
}

}  // namespace
}  // namespace torven
