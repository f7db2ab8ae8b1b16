/*
 * Keeps one frame's message storage reusable: blocks_ only grows, while blocks_in_use says how
 * many of its streams, counted from index 0, belong to the current frame. The constructor and
 * reset both leave one block in use, and reserve_blocks extends the range from there.
 */
#include "render/state_reflection_frame.h"

namespace torven {

StateReflectionFrame::StateReflectionFrame(Allocator& parent, Allocator& render_objects)
    : create_destroy_allocator("create_destroy", parent),
      update_allocator("update", parent),
      render_object_allocator(&render_objects),
      blocks_(update_allocator),
      first_stream(create_destroy_allocator, initial_stream_bytes),
      late_stream(create_destroy_allocator, initial_stream_bytes) {
    // The member's default is 1, so it is zeroed first; otherwise this call would take index 1 as
    // well and leave two blocks in use.
    blocks_in_use = 0;
    reserve_blocks(1);
}

// Members go in reverse order: the late and first streams, the blocks and
// their table, then the two allocators.
StateReflectionFrame::~StateReflectionFrame() = default;

void StateReflectionFrame::reset() {
    for (u32 i = 0; i < blocks_in_use; ++i)
        blocks_[i].reset();
    first_stream.reset();
    late_stream.reset();
    blocks_in_use = 1;
    steps = 0;
}

u64 StateReflectionFrame::bytes_in_use() const {
    u64 bytes = static_cast<u64>(first_stream.end() - first_stream.start()) + (late_stream.end() - late_stream.start());
    for (u32 i = 0; i < blocks_in_use; ++i)
        bytes += blocks_[i].end() - blocks_[i].start();
    return bytes;
}

// With 1 block in use and a table of 3, n = 4 gives needed = 5: blocks 3 and 4 are added, 1 to 4
// are reset, and 1 is returned.
u32 StateReflectionFrame::reserve_blocks(u32 n) {
    const u32 first = blocks_in_use;
    const u32 needed = first + n;
    if (needed > blocks_.size()) {
        const u32 old_size = blocks_.size();
        blocks_.reserve(needed);
        for (u32 i = old_size; i < needed; ++i)
            blocks_.push_back(CommandStream(update_allocator, initial_stream_bytes));
    }
    for (u32 i = first; i < needed; ++i)
        blocks_[i].reset();
    blocks_in_use = needed;
    return first;
}

}  // namespace torven
