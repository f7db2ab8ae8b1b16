// The job module as the program loads it: update_kernel over hand-made
// records, checked against a double-precision reference of the spline.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "content/animation_writer.h"
#include "foundation/threads/kernel_registry.h"
#include "job_tarn/key_stream.h"

namespace torven {
namespace {

// The statics are set up on the first call, so the module is looked up once and its registry lives
// until the program exits. Tests call the result unchecked; RegistryLoadsTheModule is the one that
// reports a missing module.
KernelUpdateFunction module_kernel() {
    static KernelRegistry registry;
    static const u32 index = registry.find_or_add("job_tarn", nullptr);
    return registry.update_function(index);
}

// One playing animation driven the way the player drives it.
class Playing {
public:
    // input_ points into this object's own vectors, so a Playing must not be copied or moved by
    // its default operations: the copy would still decode into the original's buffers. The
    // resource is copied in, which lets callers pass a temporary.
    Playing(const std::vector<u8>& resource, bool loop) : resource_(resource) {
        f32 length;
        u32 bones;
        const u8* stream = animation_key_stream(resource_.data(), &length, &bones);
        // Size in bytes turned into 64-bit words, with one extra to cover the remainder: 20 bytes
        // give 2 + 1 = 3 words. Words of this type also give the state 8-byte alignment.
        decoder_.resize(AnimationDecoderState::size_for(bones) / 8 + 1);
        state()->initialise(bones);
        rotations_.assign(4 * bones, 0.0f);
        positions_.assign(3 * bones, 0.0f);
        input_ = AnimationPlayerJobInput{};
        input_.length = length;
        input_.loop = loop;
        input_.bone_count = bones;
        input_.stream_start = stream;
        // Runs after initialise(), which sets the state up for this bone count. reset() returns
        // the place in the stream from which the first decode continues.
        input_.stream_position = state()->reset(stream);
        input_.rotations = rotations_.data();
        input_.positions = positions_.data();
        input_.decoder_state = state();
    }

    // Runs the kernel on one record, with the input as stream 0 and the output as stream 1.
    // new_time is absolute, not a step. seek_time matters when seek is set: root motion is then
    // measured from it.
    AnimationPlayerJobOutput decode(f32 new_time, bool seek = false, f32 seek_time = 0.0f) {
        input_.new_time = new_time;
        input_.seek = seek;
        input_.seek_time = seek_time;
        AnimationPlayerJobOutput output{};
        KernelData data{};
        data.streams[0] = {&input_, sizeof input_, 0};
        data.streams[1] = {&output, sizeof output, 1};
        data.stream_count = 2;
        data.item_count = 1;
        module_kernel()(&data);
        // The kernel reports where it stopped instead of changing its input. Carrying the position
        // and loop count over is what makes the next call continue from here.
        input_.stream_position = output.stream_position;
        input_.loop_count = output.loop_count;
        return output;
    }

    AnimationDecoderState* state() { return reinterpret_cast<AnimationDecoderState*>(decoder_.data()); }
    // Three floats per bone for positions and four for rotations; the next decode overwrites them
    // in place.
    const f32* position(u32 bone) const { return &positions_[3 * bone]; }
    const f32* rotation(u32 bone) const { return &rotations_[4 * bone]; }
    const u8* stream_start() const { return input_.stream_start; }

private:
    std::vector<u8> resource_;
    std::vector<u64> decoder_;
    std::vector<f32> rotations_, positions_;
    AnimationPlayerJobInput input_;
};

std::array<f32, 4> normalised(std::array<f32, 4> q) {
    // Summed in double so that the result is rounded to single precision once. The input must not
    // be all zeros, since the length is a divisor.
    const f64 n = std::sqrt(f64(q[0]) * q[0] + f64(q[1]) * q[1] + f64(q[2]) * q[2] + f64(q[3]) * q[3]);
    for (f32& c : q)
        c = f32(c / n);
    return q;
}

// Two bones, keys every 0.5 s up to 2 s; bone 0 only moves along x.
content::AnimationSource two_bones() {
    content::AnimationSource source;
    source.length = 2.0f;
    source.bones.resize(2);
    // Equal to bone 1's first position key, so the header pose and the key at time 0 agree.
    source.bones[1].position = {1, 0, 0};
    const f32 values[][3] = {{1, 0, 0}, {1.5f, 0.25f, -1}, {2, 1, 0.5f}, {1.25f, 2, 0}, {0.5f, 1, 1}};
    for (int i = 0; i < 5; ++i) {
        const f32 t = 0.5f * i;
        // One unit per 0.5 s, which gives the root the 2 units per second that the motion tests
        // count on.
        source.bones[0].positions.push_back({t, {f32(i), 0, 0}});
        source.bones[1].positions.push_back({t, {values[i][0], values[i][1], values[i][2]}});
        source.bones[1].rotations.push_back({t, normalised({0.1f * i, 0.2f, -0.05f * i, 1.0f})});
    }
    return source;
}

// The header pose at time 0 followed by the keys: the decoder's key 0.
template <typename Key>
std::vector<Key> with_header(const Key& header, const std::vector<Key>& keys) {
    std::vector<Key> all{header};
    all.insert(all.end(), keys.begin(), keys.end());
    return all;
}

// Segment K_i..K_i+1 around t, neighbours K_i-1 and K_i+2 (clamped to the
// first and last), in doubles.
template <typename Key>
f64 reference(const std::vector<Key>& keys, f64 t, u32 component) {
    // Finds the segment that contains t. With key times 0 (header), 0, 0.5, 1, 1.5, 2 and t = 0.7
    // it stops at i = 2, the segment from 0.5 to 1. The comparison includes equality, so t = 0
    // steps past the empty segment between the two keys at time 0, whose length d would be a zero
    // divisor. At least two keys are needed.
    size_t i = 0;
    while (i + 2 < keys.size() && keys[i + 1].time <= t)
        ++i;
    const Key& p0 = keys[i];
    const Key& p1 = keys[i + 1];
    const Key& pp = keys[i == 0 ? 0 : i - 1];
    const Key& pn = keys[std::min(i + 2, keys.size() - 1)];
    const f64 t0 = p0.time, t1 = p1.time, tp = pp.time, tn = pn.time;
    const f64 d = t1 - t0, u = (t - t0) / d;
    // Tangents are the slopes between the keys on either side, scaled by the segment's length so
    // that uneven spacing is handled. In the last segment pn equals p1, and m1 becomes the plain
    // difference p1 - p0.
    const f64 m0 = d * (f64(p1.value[component]) - pp.value[component]) / (t1 - tp);
    const f64 m1 = d * (f64(pn.value[component]) - p0.value[component]) / (tn - t0);
    // Cubic Hermite blend: at u = 0 it gives p0 and at u = 1 it gives p1, whatever the tangents
    // are.
    return p0.value[component] * (2 * u * u * u - 3 * u * u + 1) + p1.value[component] * (3 * u * u - 2 * u * u * u) +
           m0 * (u * u * u - 2 * u * u + u) + m1 * (u * u * u - u * u);
}

TEST(AnimationKernel, RegistryLoadsTheModule) {
    ASSERT_NE(module_kernel(), nullptr);
}

TEST(AnimationKernel, KeysExactAtKeyTimesAndSplineBetween) {
    const content::AnimationSource source = two_bones();
    Playing playing(content::write_animation(source), false);
    const auto positions = with_header<content::AnimationPositionKeySource>({0, source.bones[1].position},
                                                                              source.bones[1].positions);
    const auto rotations = with_header<content::AnimationRotationKeySource>({0, source.bones[1].rotation},
                                                                              source.bones[1].rotations);
    // 41 steps of 0.05 s cover the 2 s clip with a single decoder moving forwards. Every tenth
    // step falls on a key: step 20 is t = 1.0, which is key 2.
    for (int step = 0; step <= 40; ++step) {
        const f32 t = 0.05f * step;
        playing.decode(t);
        const bool at_key = step % 10 == 0;
        for (u32 c = 0; c < 3; ++c) {
            // At key times the stored value must come through bit for bit, so the comparison is
            // exact; between keys the kernel's single precision is allowed 1e-5.
            if (at_key)
                EXPECT_EQ(playing.position(1)[c], source.bones[1].positions[step / 10].value[c]) << t;
            else
                EXPECT_NEAR(playing.position(1)[c], reference(positions, t, c), 1e-5) << t;
        }
        for (u32 c = 0; c < 4; ++c) {
            if (at_key)
                EXPECT_EQ(playing.rotation(1)[c], source.bones[1].rotations[step / 10].value[c]) << t;
            else
                EXPECT_NEAR(playing.rotation(1)[c], reference(rotations, t, c), 1e-5) << t;
        }
    }
}

TEST(AnimationKernel, TriggerFiresOnceAtItsTime) {
    content::AnimationSource source = two_bones();
    source.triggers.push_back({0.5f, 42});
    Playing playing(content::write_animation(source), false);
    const struct {
        f32 time;
        u32 count;
    } steps[] = {{0.25f, 0}, {0.5f, 1}, {0.75f, 0}, {1.5f, 0}};
    // A trigger belongs to the advance that reaches its time: stepping from 0.25 to exactly 0.5
    // fires it, and stepping on from 0.5 does not fire it again.
    for (const auto& s : steps) {
        playing.decode(s.time);
        EXPECT_EQ(playing.state()->trigger_count, s.count) << s.time;
        if (s.count) {
            EXPECT_EQ(playing.state()->trigger_ids[0], 42u);
        }
        // Cleared by the reader, so the next count covers just the next decode.
        playing.state()->trigger_count = 0;
    }
}

TEST(AnimationKernel, LoopingWrapsPastTheLengthOnly) {
    const content::AnimationSource source = two_bones();
    Playing playing(content::write_animation(source), true);
    playing.decode(1.9f);
    // A time equal to the length still belongs to the current pass; wrapping needs a time beyond
    // it.
    AnimationPlayerJobOutput at_length = playing.decode(2.0f);
    EXPECT_EQ(at_length.time, 2.0f);
    EXPECT_EQ(at_length.loop_count, 0);
    // The surplus 0.01 s is dropped: time restarts at 0, not at 0.01. The frame that wraps still
    // shows the clip's last pose.
    AnimationPlayerJobOutput wrapped = playing.decode(2.01f);
    EXPECT_EQ(wrapped.time, 0.0f);
    EXPECT_EQ(wrapped.loop_count, 1);
    // The stream is rewound to 2 + 2 * 28 = 58 bytes from its start; 28 bytes are seven floats for
    // each of the two bones.
    EXPECT_EQ(wrapped.stream_position, playing.stream_start() + 2 + 2 * 28);
    for (u32 c = 0; c < 3; ++c)
        EXPECT_EQ(playing.position(1)[c], source.bones[1].positions.back().value[c]);
    // The next frame starts again from the header pose.
    playing.decode(0.0f);
    EXPECT_EQ(playing.position(1)[0], source.bones[1].positions.front().value[0]);

    Playing once(content::write_animation(source), false);
    // Without looping the time runs on past the end, 2.5 against a length of 2, while the pose
    // stays at the last key.
    AnimationPlayerJobOutput held = once.decode(2.5f);
    EXPECT_EQ(held.time, 2.5f);
    EXPECT_EQ(held.loop_count, 0);
    EXPECT_EQ(once.position(1)[1], source.bones[1].positions.back().value[1]);
}

TEST(AnimationKernel, StillRootGivesZeroMotion) {
    content::AnimationSource source = two_bones();
    // With no position keys the root rests at its header pose, which is deliberately far from the
    // origin and turned: the output must be the change between two frames, not the pose itself.
    source.bones[0].positions.clear();
    source.bones[0].position = {3, -2, 1};
    source.bones[0].rotation = normalised({0.3f, 0.1f, 0.2f, 0.9f});
    Playing playing(content::write_animation(source), false);
    playing.decode(0.1f);
    playing.decode(0.2f);
    // (0, 0, 0, -1) is the identity rotation with its sign flipped; it turns nothing, but a
    // comparison by component has to expect -1.
    const f32 expected[7] = {0, 0, 0, 0, 0, 0, -1};
    for (u32 c = 0; c < 3; ++c)
        EXPECT_NEAR(playing.position(0)[c], expected[c], 1e-5f);
    for (u32 c = 0; c < 4; ++c)
        EXPECT_NEAR(playing.rotation(0)[c], expected[3 + c], 1e-5f);
}

TEST(AnimationKernel, RootMotionIsMeasuredFromThePreviousOrSeekTime) {
    // Bone 0 moves along x at 2 units per second.
    Playing playing(content::write_animation(two_bones()), false);
    playing.decode(0.5f);
    playing.decode(0.75f);
    // From 0.5 to 0.75 s at 2 units per second makes 0.5 units.
    EXPECT_NEAR(playing.position(0)[0], 0.5f * 1.0f, 0.05f);
    const f32 stepped = playing.position(0)[0];

    // With a seek the motion runs from the seek time, 1.0 to 1.1, and not from the last decoded
    // time of 0.75. The second Playing decodes exactly those two times without seeking, and the
    // two results must be identical.
    playing.decode(1.1f, true, 1.0f);
    Playing reference_pose(content::write_animation(two_bones()), false);
    reference_pose.decode(1.0f);
    reference_pose.decode(1.1f);
    EXPECT_EQ(playing.position(0)[0], reference_pose.position(0)[0]);
    EXPECT_NE(playing.position(0)[0], stepped);

    // Backwards: rewinds, collects the triggers again, motion old -> new.
    playing.decode(0.5f);
    // Going back from 1.1 to 0.5 covers 2 * (0.5 - 1.1) = -1.2 units, well below the bound. The
    // root does not turn, so w is again -1.
    EXPECT_LT(playing.position(0)[0], -0.5f);
    EXPECT_NEAR(playing.rotation(0)[3], -1.0f, 1e-6f);
}

// Whatever the loader accepts decodes to finite poses: key values at the
// largest accepted magnitude, key times spanning the whole f32 range, root
// rotations too small to square and root positions far beyond their
// rotations.
TEST(AnimationKernel, AcceptedExtremesDecodeToFinitePoses) {
    const f32 v = max_animation_key_value;
    // Builds a clip whose keys flip sign from one to the next at magnitude v, so neighbouring keys
    // lie as far apart as the loader allows and the spline's differences are largest. The last
    // time is also the length, so the list must not be empty.
    auto sway = [v](std::initializer_list<f32> times) {
        content::AnimationSource source;
        source.length = *(times.end() - 1);
        source.bones.resize(2);
        f32 sign = 1;
        for (f32 t : times) {
            for (auto& bone : source.bones) {
                bone.positions.push_back({t, {sign * v, -sign * v, v}});
                bone.rotations.push_back({t, {sign * v, -v, sign * v, v}});
            }
            sign = -sign;
        }
        source.bones[0].position = {v, v, -v};
        source.bones[0].rotation = {-v, v, v, v};
        return source;
    };
    content::AnimationSource tiny;
    // 1e-20 squared is 1e-40, below the smallest normal f32, so a length computed in single
    // precision loses its accuracy or becomes zero.
    tiny.length = 1.0f;
    tiny.bones.resize(1);
    tiny.bones[0].rotation = {1e-20f, 0, 0, 0};
    for (f32 t : {0.0f, 0.25f, 0.5f, 1.0f})
        tiny.bones[0].rotations.push_back({t, {0, t * 1e-20f, 1e-21f, 0}});
    // The reference pose's matrix cannot be inverted in single precision
    // when its position dwarfs its rotation: the root gets no motion.
    content::AnimationSource dwarfed;
    dwarfed.length = 1.0f;
    dwarfed.bones.resize(1);
    dwarfed.bones[0].position = {-128, -35184372088832.0f, 4.00704e-40f};
    dwarfed.bones[0].rotation = {-3.0494357e-13f, -7.4450245e-17f, 3647791431680.0f, 966367641600.0f};
    dwarfed.bones[0].positions.push_back({0.575f, {-10, -10, -5.11704f}});
    const struct {
        const char* what;
        content::AnimationSource source;
        std::vector<f32> times;
    } cases[] = {
        {"values at the bound", sway({0.0f, 0.1f, 0.2f, 0.3f, 0.4f}), {0.05f, 0.15f, 0.25f, 0.35f, 0.5f, 0.01f}},
        {"spans of any length", sway({0.0f, 1e-30f, 1e30f, 3e38f}),
         {1e-31f, 5e29f, 1e30f, 2e38f, 3.3e38f, 3.4e38f, 1.0f}},
        {"a root rotation too small to square", tiny, {0.1f, 0.3f, 0.6f, 0.9f}},
        {"a root position dwarfing its rotation", dwarfed, {0.1f, 0.25f, 0.5f, 0.75f, 1.0f, 0.3f}},
    };
    // Played with looping, so times past the length, such as 0.5 in a clip of 0.4 s, exercise the
    // wrap as well. Three of the four time lists end with a step back, which makes the decoder
    // rewind from an extreme position.
    for (const auto& c : cases) {
        Playing playing(content::write_animation(c.source), true);
        for (f32 t : c.times) {
            playing.decode(t);
            for (u32 bone = 0; bone < c.source.bones.size(); ++bone) {
                for (u32 i = 0; i < 3; ++i)
                    ASSERT_TRUE(std::isfinite(playing.position(bone)[i])) << c.what << " at " << t << " bone " << bone;
                for (u32 i = 0; i < 4; ++i)
                    ASSERT_TRUE(std::isfinite(playing.rotation(bone)[i])) << c.what << " at " << t << " bone " << bone;
            }
        }
    }
}

TEST(AnimationKernel, SeventeenTriggersInOneAdvance) {
    content::AnimationSource source = two_bones();
    // The triggers lie between 0.01 and 0.17 s, so a single decode to 1.0 passes all 17.
    for (u32 i = 1; i <= 17; ++i)
        source.triggers.push_back({0.01f * i, i});
    Playing playing(content::write_animation(source), false);
    playing.decode(1.0f);
    // The state has room for 16 ids. The last slot holds 17 rather than 16: once the list is full,
    // a later trigger replaces the last one stored.
    EXPECT_EQ(playing.state()->trigger_count, 16u);
    EXPECT_EQ(playing.state()->trigger_ids[15], 17u);
}

TEST(AnimationKernel, NoItemsTouchesNothing) {
    // Value-initialised, so item_count is 0. The test passes by not crashing: the kernel must look
    // at the count before it reads through either null stream.
    KernelData data{};
    data.streams[0].pointer = nullptr;
    data.streams[1].pointer = nullptr;
    module_kernel()(&data);
}

}  // namespace
}  // namespace torven
