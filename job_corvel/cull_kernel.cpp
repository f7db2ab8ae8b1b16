#include "job_corvel/cull_kernel.h"

#include <cmath>
#include <cstring>

#include "job_corvel/cull_object.h"

namespace torven {
namespace {

// The six half-spaces of the clip volume as dot products with (x, y, z, w):
// x + w, w - x, y + w, w - y, z, w - z, each >= 0 inside.
constexpr double planes[6][4] = {
    {1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1},
};

// Products of two floats are exact in double and sums of a few of them lose
// far less than this share of their absolute size, so a box is called
// outside only past this margin: rounding never culls a box that reaches the
// volume.
constexpr double rounding_margin = 1e-9;

// False only when the box of record, moved by its world matrix and then by
// view_projection, lies wholly outside one of the six half-spaces. The clip
// position is linear in the object-space point, so each half-space's largest
// value over the box is its value at the centre plus the extents weighted by
// the absolute coefficients: the exact answer of the 8-corner test. NaNs
// compare false and keep the box.
bool may_be_inside(const CullObject& record, const f32* view_projection) {
    double m[4][4];
    double magnitude[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            double size = 0.0;
            for (int k = 0; k < 4; ++k) {
                const double product = double(record.world[r * 4 + k]) * double(view_projection[k * 4 + c]);
                sum += product;
                size += std::fabs(product);
            }
            m[r][c] = sum;
            magnitude[r][c] = size;
        }
    }
    double centre[3];
    double extent[3];
    for (int j = 0; j < 3; ++j) {
        centre[j] = 0.5 * (double(record.box_min[j]) + double(record.box_max[j]));
        extent[j] = std::fabs(0.5 * (double(record.box_max[j]) - double(record.box_min[j])));
    }
    for (const auto& plane : planes) {
        double largest = 0.0;
        double size = 0.0;
        for (int r = 0; r < 4; ++r) {
            double coefficient = 0.0;
            double coefficient_size = 0.0;
            for (int c = 0; c < 4; ++c) {
                coefficient += m[r][c] * plane[c];
                coefficient_size += magnitude[r][c] * std::fabs(plane[c]);
            }
            if (r < 3) {
                largest += coefficient * centre[r] + std::fabs(coefficient) * extent[r];
                size += coefficient_size * (std::fabs(centre[r]) + extent[r]);
            } else {
                largest += coefficient;
                size += coefficient_size;
            }
        }
        if (largest < -rounding_margin * size)
            return false;
    }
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
    for (u32 i = 0; i < data->item_count; ++i) {
        CullObject record;
        std::memcpy(&record, inputs + std::size_t(i) * input_stride, sizeof record);
        if ((record.flags & cull_flag_inside) == 0 && may_be_inside(record, view_projection))
            record.flags |= cull_flag_inside;
        std::memcpy(outputs + std::size_t(i) * output_stride, &record, sizeof record);
    }
}

}  // namespace torven
