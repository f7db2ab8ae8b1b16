#pragma once
// One frame of a world's render-side changes, written on the game side and
// applied by the render world.
//
// The first stream holds creation messages, block 0 the state messages of
// game-side objects, blocks 1..n the scene-graph matrix messages (one block
// per writer: the reflection job's jobs and World::update_unit), and the late
// stream the destruction messages. The render side applies them in that
// order. Blocks are reserved on the main thread before parallel writers run;
// each writer then appends only to its own block, so no lock is taken.
// Frames are reused: reset keeps every block and stream capacity.
//
//   u32 first = frame.reserve_blocks(jobs);   // main thread
//   frame.block(first + k).write_message(0, size);   // job k

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/command_stream.h"

namespace torven {

class StateReflectionFrame {
public:
    static constexpr u32 initial_stream_bytes = 1024;

    // parent: the render world's "state_reflection" allocator; render_objects:
    // where the proxy makes the render objects of this frame's creations.
    StateReflectionFrame(Allocator& parent, Allocator& render_objects);
    ~StateReflectionFrame();
    StateReflectionFrame(const StateReflectionFrame&) = delete;
    StateReflectionFrame& operator=(const StateReflectionFrame&) = delete;

    // Forgets every message and step; one block in use; capacities are kept.
    void reset();
    // Takes n more blocks into use (growing the table with empty blocks of
    // initial_stream_bytes) and returns the index of the first. Main thread.
    u32 reserve_blocks(u32 n);
    CommandStream& block(u32 index) { return blocks_[index]; }
    // Bytes of messages written into both streams and the blocks in use.
    u64 bytes_in_use() const;
    const Array<CommandStream>& blocks() const { return blocks_; }

    TraceAllocator create_destroy_allocator;
    TraceAllocator update_allocator;
    Allocator* render_object_allocator;
    u32 blocks_in_use = 1;
    // World steps that have ended with this frame current since it was last
    // reset (RenderWorldProxy::end_step counts them).
    u32 steps = 0;

private:
    Array<CommandStream> blocks_;

public:
    CommandStream first_stream;
    CommandStream late_stream;
};

}  // namespace torven
