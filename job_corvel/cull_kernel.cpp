#include "job_corvel/cull_kernel.h"

#include <cmath>
#include <cstring>

#include "job_corvel/cull_object.h"

namespace torven {
namespace {

// The sums below run over at most a few dozen products, so their rounding
// stays under a few dozen float epsilons (about 2e-6) of the sum of their
// absolute terms; a box is called outside only past this far larger share of
// that size, so rounding never culls a box that reaches the volume.
constexpr f32 rounding_margin = 1e-4f;

// The six half-spaces of the clip volume, each >= 0 inside, of one row of
// clip coefficients (x, y, z, w): x + w, w - x, y + w, w - y, z, w - z. The
// same form over absolute values gives the size the rounding is measured by.
void half_spaces(const f32 c[4], f32 out[6]) {
    out[0] = c[0] + c[3];
    out[1] = c[3] - c[0];
    out[2] = c[1] + c[3];
    out[3] = c[3] - c[1];
    out[4] = c[2];
    out[5] = c[3] - c[2];
}
void half_space_sizes(const f32 c[4], f32 out[6]) {
    out[0] = c[0] + c[3];
    out[1] = c[0] + c[3];
    out[2] = c[1] + c[3];
    out[3] = c[1] + c[3];
    out[4] = c[2];
    out[5] = c[2] + c[3];
}

// False only when the box of record, moved by its world matrix and then by
// view_projection (view_projection_size: its absolute values), lies wholly
// outside one of the six half-spaces. The clip
// position is linear in the object-space point, so each half-space's largest
// value over the box is its value at the centre plus the extents weighted by
// the absolute coefficients: the exact answer of the 8-corner test. NaNs and
// infinities compare false and keep the box.
bool may_be_inside(const CullObject& record, const f32* view_projection, const f32* view_projection_size) {
    f32 largest[6];
    f32 size[6];
    for (int r = 0; r < 4; ++r) {
        // Row r of world x view_projection, and of their absolute products.
        f32 row[4];
        f32 row_size[4];
        for (int c = 0; c < 4; ++c) {
            f32 sum = 0.0f;
            f32 magnitude = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += record.world[r * 4 + k] * view_projection[k * 4 + c];
                magnitude += std::fabs(record.world[r * 4 + k]) * view_projection_size[k * 4 + c];
            }
            row[c] = sum;
            row_size[c] = magnitude;
        }
        f32 coefficients[6];
        f32 coefficient_sizes[6];
        half_spaces(row, coefficients);
        half_space_sizes(row_size, coefficient_sizes);
        if (r == 3) {
            for (int p = 0; p < 6; ++p) {
                largest[p] += coefficients[p];
                size[p] += coefficient_sizes[p];
            }
            break;
        }
        const f32 centre = 0.5f * (record.box_min[r] + record.box_max[r]);
        const f32 extent = std::fabs(0.5f * (record.box_max[r] - record.box_min[r]));
        const f32 reach = std::fabs(centre) + extent;
        for (int p = 0; p < 6; ++p) {
            const f32 value = coefficients[p] * centre + std::fabs(coefficients[p]) * extent;
            const f32 value_size = coefficient_sizes[p] * reach;
            largest[p] = r == 0 ? value : largest[p] + value;
            size[p] = r == 0 ? value_size : size[p] + value_size;
        }
    }
    for (int p = 0; p < 6; ++p)
        if (largest[p] < -rounding_margin * size[p])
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
    f32 view_projection_size[16];
    for (int i = 0; i < 16; ++i)
        view_projection_size[i] = std::fabs(view_projection[i]);
    for (u32 i = 0; i < data->item_count; ++i) {
        CullObject record;
        std::memcpy(&record, inputs + std::size_t(i) * input_stride, sizeof record);
        if ((record.flags & cull_flag_inside) == 0 && may_be_inside(record, view_projection, view_projection_size))
            record.flags |= cull_flag_inside;
        std::memcpy(outputs + std::size_t(i) * output_stride, &record, sizeof record);
    }
}

}  // namespace torven
