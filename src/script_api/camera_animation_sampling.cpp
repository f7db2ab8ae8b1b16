/*
 * Samples the position, rotation and scalar of a track separately, since each has its own keys and
 * key times. Whether t falls in a cut is settled once, from position track 0, and that flag then
 * goes into the lookup for all three. Each lookup finds two keys and a weight by binary search,
 * and the blend follows from these. Values without keys keep the defaults set at the start.
 */
#include "script_api/camera_animation_sampling.h"

#include <cmath>

namespace torven {

namespace {

// The index i of the keys bracketing t (time(i) < t <= time(i + 1)), or -1
// when t lies at or outside the ends.
template <class Key>
i32 bracket(const Array<Key>& keys, f32 t) {
    // The search needs keys in ascending time order. The negated comparisons also send a NaN time
    // to -1, which locate then resolves to the last key.
    if (keys.size() < 2 || !(t > keys[0].time) || !(t < keys[keys.size() - 1].time))
        return -1;
    u32 low = 0, high = keys.size() - 1;
    // Keeps time(low) < t <= time(high) while halving the range. With times 0, 1, 2, 3 and t = 2,
    // low goes to 1, then high to 2, and the result is 1.
    while (high - low > 1) {
        const u32 middle = (low + high) / 2;
        if (keys[middle].time < t)
            low = middle;
        else
            high = middle;
    }
    return static_cast<i32>(low);
}

// Where t falls in keys: the first or last key alone (weight of the later
// key 0 and from = to), or keys i and i + 1 with the later one's weight.
template <class Key>
bool locate(const Array<Key>& keys, f32 t, bool stepped, u32& from, u32& to, f32& f) {
    if (keys.empty())
        return false;
    const i32 i = bracket(keys, t);
    if (i < 0) {
        from = to = (t <= keys[0].time) ? 0 : keys.size() - 1;
        f = 0.0f;
        return true;
    }
    from = static_cast<u32>(i);
    to = from + 1;
    // The divisor is above 0 because bracket guarantees time(from) < t <= time(to), even among
    // keys with equal times. Keys at 1 and 3 with t = 1.5 give 0.25.
    f = stepped ? 1.0f : (t - keys[from].time) / (keys[to].time - keys[from].time);
    return true;
}

}  // namespace

CameraSample sample_camera_animation(const CameraAnimationResource& animation, u32 track, f32 t) {
    CameraSample sample{{0, 0, 0}, {0, 0, 0, 1}, 0};

    bool stepped = false;
    if (!animation.position_tracks.empty()) {
        const Array<CameraPositionKey>& cut_track = animation.position_tracks[0];
        const i32 i = bracket(cut_track, t);
        if (i >= 0) {
            const CameraPositionKey& a = cut_track[static_cast<u32>(i)];
            const CameraPositionKey& b = cut_track[static_cast<u32>(i) + 1];
            const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
            // Compares squared lengths, so no root is needed: a move of (1, 0, 0) is a cut, one of
            // (0.5, 0.5, 0.5) with 0.75 is not.
            stepped = dx * dx + dy * dy + dz * dz >= 1.0f;
        }
    }

    u32 from, to;
    f32 f;
    // The index test must come first, and from, to and f hold values only after locate returns
    // true.
    if (track < animation.position_tracks.size() &&
        locate(animation.position_tracks[track], t, stepped, from, to, f)) {
        const CameraPositionKey& a = animation.position_tracks[track][from];
        const CameraPositionKey& b = animation.position_tracks[track][to];
        sample.position[0] = (1 - f) * a.x + f * b.x;
        sample.position[1] = (1 - f) * a.y + f * b.y;
        sample.position[2] = (1 - f) * a.z + f * b.z;
    }
    if (track < animation.rotation_tracks.size() &&
        locate(animation.rotation_tracks[track], t, stepped, from, to, f)) {
        const CameraRotationKey& a = animation.rotation_tracks[track][from];
        const CameraRotationKey& b = animation.rotation_tracks[track][to];
        // A single key is copied as stored, without normalising.
        if (from == to || f == 1.0f) {
            const CameraRotationKey& k = f == 1.0f ? b : a;
            sample.rotation[0] = k.x, sample.rotation[1] = k.y, sample.rotation[2] = k.z, sample.rotation[3] = k.w;
        } else {
            // q and -q are the same rotation, so the earlier key is negated when the two point
            // apart, which makes the blend take the shorter way.
            const f32 sign = (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) < 0 ? -1.0f : 1.0f;
            f32 q[4] = {(1 - f) * sign * a.x + f * b.x, (1 - f) * sign * a.y + f * b.y,
                        (1 - f) * sign * a.z + f * b.z, (1 - f) * sign * a.w + f * b.w};
            const f32 length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            // A blend of zero length, as from two all-zero keys, cannot be normalised and leaves
            // the identity in place.
            if (length > 0) {
                for (f32& c : q)
                    c /= length;
                sample.rotation[0] = q[0], sample.rotation[1] = q[1], sample.rotation[2] = q[2],
                sample.rotation[3] = q[3];
            }
        }
    }
    if (track < animation.scalar_tracks.size() && locate(animation.scalar_tracks[track], t, stepped, from, to, f)) {
        const CameraScalarKey& a = animation.scalar_tracks[track][from];
        const CameraScalarKey& b = animation.scalar_tracks[track][to];
        sample.scalar = (1 - f) * a.value + f * b.value;
    }
    return sample;
}

}  // namespace torven
