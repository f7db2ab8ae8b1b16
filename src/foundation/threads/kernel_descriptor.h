#pragma once
// The description of a kernel, the pool's form of parallel work: an update
// function run once per slice of up to eight data streams over a number of
// items. The update function may live in a job module (a shared library whose
// export "update_kernel" is the function), so these records cross that
// boundary and their layout is fixed: field order as below, natural 64-bit
// alignment, every offset checked here. This header stands alone (types only)
// so that job modules can include it.
//
// A descriptor belongs to its user and is reused every frame; submitting it
// copies each job's slice (a KernelData) into a job block, so the user may
// change it as soon as the submission returns.
//
//   KernelDescriptor kernel("animation_player_job", 0);
//   KernelDescriptorWriter(&kernel).set_stream(0, {inputs, 48}, 0); kernel.set_count(n);

#include <cstddef>

#include "foundation/core/types.h"

namespace torven {

struct KernelData;

// Runs one slice; reads and writes only the items and per-job elements of it.
using KernelUpdateFunction = void (*)(KernelData* data);

constexpr u32 max_kernel_streams = 8;

// Kinds 0 to 3 are per-item streams, advanced to each slice's first item; a
// kind-4 stream holds one element per job (for example a per-job output
// record), advanced by the job's index.
constexpr u32 kernel_stream_per_job = 4;

struct KernelStream {
    void* pointer;  // the stream's first item
    u32 stride;     // bytes from one item (or job element) to the next
    u32 kind;       // 0 to 4
};

// One job's slice: the first part of a descriptor. Each stream pointer already
// points at the slice's first element and item_count is the slice's count.
struct KernelData {
    KernelStream streams[max_kernel_streams];
    u32 stream_count;  // streams 0 to stream_count - 1 are in use
    u32 item_count;
};

struct KernelDescriptor {
    // No streams, no items, no update function.
    KernelDescriptor(const char* job_name, int job_priority)
        : data{}, update_function(nullptr), name(job_name), priority(job_priority) {}

    void set_update_function(KernelUpdateFunction function) { update_function = function; }
    void set_count(u32 item_count) { data.item_count = item_count; }

    KernelData data;
    KernelUpdateFunction update_function;
    const char* name;  // the jobs' name
    int priority;      // the jobs' priority in the pool
};

// Pointer and stride of a stream, as a caller hands it in.
struct KernelStreamSource {
    void* pointer;
    u32 stride;
};

// A one-pointer view through which callers set a descriptor's streams.
class KernelDescriptorWriter {
public:
    explicit KernelDescriptorWriter(KernelDescriptor* descriptor) : descriptor_(descriptor) {}

    // Stores stream index (0 to 7) and raises the stream count to index + 1
    // when it is lower. An index of 8 or more is ignored.
    void set_stream(u32 index, KernelStreamSource source, u32 kind) {
        if (index >= max_kernel_streams)
            return;
        descriptor_->data.streams[index] = KernelStream{source.pointer, source.stride, kind};
        if (descriptor_->data.stream_count < index + 1)
            descriptor_->data.stream_count = index + 1;
    }

private:
    KernelDescriptor* descriptor_;
};

// The 64-bit layout of the module interface (the 32-bit form had 4-byte
// pointers: 12-byte streams, the item count at 100, 104 bytes of KernelData
// and 116 of descriptor).
static_assert(sizeof(void*) == 8, "the kernel layout below is the 64-bit one");
static_assert(offsetof(KernelStream, pointer) == 0);
static_assert(offsetof(KernelStream, stride) == 8);
static_assert(offsetof(KernelStream, kind) == 12);
static_assert(sizeof(KernelStream) == 16);
static_assert(offsetof(KernelData, streams) == 0);
static_assert(offsetof(KernelData, stream_count) == 128);
static_assert(offsetof(KernelData, item_count) == 132);
static_assert(sizeof(KernelData) == 136);
static_assert(alignof(KernelData) == 8);
static_assert(offsetof(KernelDescriptor, data) == 0);
static_assert(offsetof(KernelDescriptor, update_function) == 136);
static_assert(offsetof(KernelDescriptor, name) == 144);
static_assert(offsetof(KernelDescriptor, priority) == 152);
static_assert(sizeof(KernelDescriptor) == 160);

}  // namespace torven
