#include "job_corvel/cull_kernel.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "job_corvel/cull_object.h"

namespace torven {
namespace {

// The sums below chain at most a dozen roundings, so their error stays under
// a dozen float epsilons (about 7e-7) of the size of their terms; a box is
// called outside only past this larger share of that size, so rounding never
// culls a box that reaches the volume.
constexpr f32 rounding_margin = 1e-5f;

// The six half-spaces of the clip volume, each >= 0 inside, are linear in a
// clip position (x, y, z, w): x + w, w - x, y + w, w - y, z, w - z. They are
// kept in two vectors, {x + w, w - x, y + w, w - y} and {z, w - z, 0, 0}; the
// last two lanes stay 0, which never reads as outside.
struct HalfSpaces {
    __m128 low;
    __m128 high;
};

__m128 sign_bits() { return _mm_set1_ps(-0.0f); }
__m128 high_lanes() { return _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1)); }
__m128 first_three_lanes() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }

__m128 absolute(__m128 v) { return _mm_andnot_ps(sign_bits(), v); }

template <int lane>
__m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(lane, lane, lane, lane));
}

HalfSpaces half_spaces(__m128 clip) {
    const __m128 w = broadcast<3>(clip);
    const __m128 minus = _mm_sub_ps(w, clip);
    return {_mm_unpacklo_ps(_mm_add_ps(clip, w), minus), _mm_and_ps(_mm_unpackhi_ps(clip, minus), high_lanes())};
}

// What a slice needs of the view-projection: its rows, and per half-space
// the rounding margin times the largest absolute weight a row gives it (so a
// half-space of a product of a world matrix row with the view-projection is
// bounded in size by that row's absolute sum times this).
struct View {
    __m128 row[4];
    HalfSpaces margin;
};

View view_of(const f32* view_projection) {
    View view;
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (int k = 0; k < 4; ++k) {
        view.row[k] = _mm_loadu_ps(view_projection + 4 * k);
        // {|x| + |w|, |y| + |w|, |z| + |w|, 2|w|}, laid out as the half-spaces.
        const __m128 magnitude = absolute(view.row[k]);
        const __m128 sums = _mm_add_ps(magnitude, broadcast<3>(magnitude));
        low = _mm_max_ps(low, _mm_unpacklo_ps(sums, sums));
        high = _mm_max_ps(high, _mm_and_ps(_mm_unpackhi_ps(magnitude, sums), high_lanes()));
    }
    const __m128 margin = _mm_set1_ps(rounding_margin);
    view.margin = {_mm_mul_ps(low, margin), _mm_mul_ps(high, margin)};
    return view;
}

// The half-spaces of a world matrix row times the view-projection.
HalfSpaces product_row(const View& view, __m128 world_row) {
    const __m128 x = _mm_add_ps(_mm_mul_ps(broadcast<0>(world_row), view.row[0]),
                                _mm_mul_ps(broadcast<1>(world_row), view.row[1]));
    const __m128 y = _mm_add_ps(_mm_mul_ps(broadcast<2>(world_row), view.row[2]),
                                _mm_mul_ps(broadcast<3>(world_row), view.row[3]));
    return half_spaces(_mm_add_ps(x, y));
}

// False only when the box of the record, moved by its world matrix and then
// by the view, lies wholly outside one of the six half-spaces. The clip
// position is linear in the object-space point, so each half-space's largest
// value over the box is its value at the centre plus the extents weighted by
// the absolute coefficients: the exact answer of the 8-corner test. Its
// rounding is bounded by a share of the size of its terms, which the view's
// margin times the sum of the world rows' absolute values (rows 0 to 2
// weighted by the box's reach) bounds. NaNs and infinities compare false and
// keep the box.
bool may_be_inside(const unsigned char* record, const View& view) {
    const auto field = [record](std::size_t offset) {
        return _mm_loadu_ps(reinterpret_cast<const float*>(record + offset));
    };
    const __m128 low_corner = field(offsetof(CullObject, box_min));
    const __m128 high_corner = field(offsetof(CullObject, box_max));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 centre = _mm_mul_ps(half, _mm_add_ps(low_corner, high_corner));
    const __m128 extent = absolute(_mm_mul_ps(half, _mm_sub_ps(high_corner, low_corner)));

    __m128 rows[4];
    for (int r = 0; r < 4; ++r)
        rows[r] = field(offsetof(CullObject, world) + 16 * r);

    // largest = sum over r < 3 of centre_r x H(row r) + extent_r x |H(row r)|,
    // plus H(row 3).
    HalfSpaces largest = product_row(view, rows[3]);
    const __m128 centres[3] = {broadcast<0>(centre), broadcast<1>(centre), broadcast<2>(centre)};
    const __m128 extents[3] = {broadcast<0>(extent), broadcast<1>(extent), broadcast<2>(extent)};
    for (int r = 0; r < 3; ++r) {
        const HalfSpaces h = product_row(view, rows[r]);
        largest.low = _mm_add_ps(largest.low, _mm_add_ps(_mm_mul_ps(centres[r], h.low),
                                                         _mm_mul_ps(extents[r], absolute(h.low))));
        largest.high = _mm_add_ps(largest.high, _mm_add_ps(_mm_mul_ps(centres[r], h.high),
                                                           _mm_mul_ps(extents[r], absolute(h.high))));
    }

    // size = sum over r < 3 of |world row r| (|centre_r| + extent_r), plus
    // |world row 3|, with |row| the sum of the absolute values of the row.
    __m128 c0 = absolute(rows[0]), c1 = absolute(rows[1]), c2 = absolute(rows[2]), c3 = absolute(rows[3]);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 row_sizes = _mm_add_ps(_mm_add_ps(c0, c1), _mm_add_ps(c2, c3));
    // Lane 3 weighs row 3, the translation, by 1.
    const __m128 reach = _mm_add_ps(absolute(centre), extent);
    const __m128 weights = _mm_or_ps(_mm_and_ps(reach, first_three_lanes()), _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
    __m128 size = _mm_mul_ps(row_sizes, weights);
    size = _mm_add_ps(size, _mm_movehl_ps(size, size));
    size = _mm_add_ss(size, _mm_shuffle_ps(size, size, _MM_SHUFFLE(1, 1, 1, 1)));
    size = broadcast<0>(size);

    const __m128 low_outside = _mm_cmplt_ps(largest.low, _mm_xor_ps(sign_bits(), _mm_mul_ps(view.margin.low, size)));
    const __m128 high_outside =
        _mm_cmplt_ps(largest.high, _mm_xor_ps(sign_bits(), _mm_mul_ps(view.margin.high, size)));
    return _mm_movemask_ps(_mm_or_ps(low_outside, high_outside)) == 0;
}

}  // namespace

void cull_records(KernelData* data) {
    if (data == nullptr || data->stream_count < 3)
        return;
    const auto* inputs = static_cast<const unsigned char*>(data->streams[0].pointer);
    auto* outputs = static_cast<unsigned char*>(data->streams[1].pointer);
    const auto* view_projection = static_cast<const f32*>(data->streams[2].pointer);
    const u32 input_stride = data->streams[0].stride;
    const u32 output_stride = data->streams[1].stride;
    if (inputs == nullptr || outputs == nullptr || view_projection == nullptr ||
        input_stride < sizeof(CullObject) || output_stride < sizeof(CullObject))
        return;
    const View view = view_of(view_projection);
    // Records are read and written through bytes: a stride need not keep
    // them aligned.
    for (u32 i = 0; i < data->item_count; ++i) {
        const unsigned char* in = inputs + std::size_t(i) * input_stride;
        unsigned char* out = outputs + std::size_t(i) * output_stride;
        u32 flags;
        std::memcpy(&flags, in + offsetof(CullObject, flags), sizeof flags);
        if ((flags & cull_flag_inside) == 0 && may_be_inside(in, view))
            flags |= cull_flag_inside;
        std::memcpy(out, in, sizeof(CullObject));
        std::memcpy(out + offsetof(CullObject, flags), &flags, sizeof flags);
    }
}

}  // namespace torven
