#include "job_corvel/cull_kernel.h"

#include <cmath>
#include <cstring>

#include "job_corvel/cull_object.h"

namespace torven {
namespace {

// The sums below chain at most a dozen roundings, so their error stays under
// a dozen float epsilons (about 7e-7) of the size of their terms; a box is
// called outside only past this larger share of that size, so rounding never
// culls a box that reaches the volume.
constexpr f32 rounding_margin = 1e-5f;

// The six half-spaces of the clip volume, each >= 0 inside, of one row of
// clip coefficients (x, y, z, w): x + w, w - x, y + w, w - y, z, w - z.
void half_spaces(const f32 c[4], f32 out[6]) {
    out[0] = c[0] + c[3];
    out[1] = c[3] - c[0];
    out[2] = c[1] + c[3];
    out[3] = c[3] - c[1];
    out[4] = c[2];
    out[5] = c[3] - c[2];
}

// Per half-space, the largest absolute weight a row of the view-projection
// gives it: a product of the world matrix with it is bounded in size by the
// world row's absolute sum times this.
struct ViewScale {
    f32 of_half_space[6];
};

ViewScale view_scale(const f32* view_projection) {
    ViewScale scale{};
    for (int k = 0; k < 4; ++k) {
        f32 row[4];
        for (int c = 0; c < 4; ++c)
            row[c] = std::fabs(view_projection[k * 4 + c]);
        const f32 weights[6] = {row[0] + row[3], row[0] + row[3], row[1] + row[3], row[1] + row[3], row[2],
                                row[2] + row[3]};
        for (int p = 0; p < 6; ++p)
            scale.of_half_space[p] = std::fmax(scale.of_half_space[p], weights[p]);
    }
    return scale;
}

// False only when the box of record, moved by its world matrix and then by
// view_projection, lies wholly outside one of the six half-spaces. The clip
// position is linear in the object-space point, so each half-space's largest
// value over the box is its value at the centre plus the extents weighted by
// the absolute coefficients: the exact answer of the 8-corner test. The
// rounding of that value is bounded by a share of the size of its terms,
// which scale.of_half_space times the sum of the world rows' absolute values
// (rows 0 to 2 weighted by the box's reach) bounds. NaNs and infinities
// compare false and keep the box.
bool may_be_inside(const CullObject& record, const f32* view_projection, const ViewScale& scale) {
    f32 largest[6] = {};
    f32 size = 0.0f;
    for (int r = 0; r < 4; ++r) {
        // Row r of world x view_projection.
        f32 row[4];
        for (int c = 0; c < 4; ++c) {
            f32 sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += record.world[r * 4 + k] * view_projection[k * 4 + c];
            row[c] = sum;
        }
        const f32 world_size = std::fabs(record.world[r * 4]) + std::fabs(record.world[r * 4 + 1]) +
                               std::fabs(record.world[r * 4 + 2]) + std::fabs(record.world[r * 4 + 3]);
        f32 coefficients[6];
        half_spaces(row, coefficients);
        if (r == 3) {
            for (int p = 0; p < 6; ++p)
                largest[p] += coefficients[p];
            size += world_size;
            break;
        }
        const f32 centre = 0.5f * (record.box_min[r] + record.box_max[r]);
        const f32 extent = std::fabs(0.5f * (record.box_max[r] - record.box_min[r]));
        for (int p = 0; p < 6; ++p)
            largest[p] += coefficients[p] * centre + std::fabs(coefficients[p]) * extent;
        size += world_size * (std::fabs(centre) + extent);
    }
    for (int p = 0; p < 6; ++p)
        if (largest[p] < -rounding_margin * scale.of_half_space[p] * size)
            return false;
    return true;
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
    const ViewScale scale = view_scale(view_projection);
    for (u32 i = 0; i < data->item_count; ++i) {
        CullObject record;
        std::memcpy(&record, inputs + std::size_t(i) * input_stride, sizeof record);
        if ((record.flags & cull_flag_inside) == 0 && may_be_inside(record, view_projection, scale))
            record.flags |= cull_flag_inside;
        std::memcpy(outputs + std::size_t(i) * output_stride, &record, sizeof record);
    }
}

}  // namespace torven
