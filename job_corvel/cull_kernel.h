#pragma once
// The view culling kernel, the one function of the job module "job_corvel"
// (its export "update_kernel"), also linked into the program for builds and
// tests that register it directly:
//
//   kernel_registry().find_or_add("job_corvel", cull_records);
//
// Streams of a slice: 0 the input CullObjects, 1 the output CullObjects (one
// per input at the same index), 2 the view-projection matrix (16 f32,
// row-major, row vectors, shared by every item). Each output record is its
// input record with cull_flag_inside set when the box, moved by its world
// matrix, may reach the clip volume x, y in [-w, w], z in [0, w]; the flag is
// cleared only when the box is certainly outside, and an input that already
// has it keeps it. The slice writes only its own outputs, allocates nothing
// and keeps no state, so slices may run at once on any threads. A slice
// whose streams are missing writes nothing.

#include "foundation/threads/kernel_descriptor.h"

namespace torven {

void cull_records(KernelData* data);

}  // namespace torven
