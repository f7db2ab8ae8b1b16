// A job module for tests: its export maps each u32 of stream 0 to 3x + 1 in
// stream 1 and writes its slice's item count into the job's element of the
// per-job stream 2.

#include "foundation/threads/kernel_descriptor.h"

extern "C" __attribute__((visibility("default"))) void update_kernel(torven::KernelData* data) {
    auto* in = static_cast<const torven::u32*>(data->streams[0].pointer);
    auto* out = static_cast<torven::u32*>(data->streams[1].pointer);
    for (torven::u32 i = 0; i < data->item_count; ++i)
        out[i] = in[i] * 3 + 1;
    *static_cast<torven::u32*>(data->streams[2].pointer) = data->item_count;
}
