#pragma once
// Per-thread scratch memory: a stack of blocks from a backing allocator on
// which allocation is a pointer bump, organised in frames.
//
// Each TempAllocator owns one frame. Frames may end in any order: a block goes
// back when no open frame uses it any more, and only the top block is ever
// examined, so memory of an out-of-order frame below a block still in use stays
// taken until that block goes. Frame ids run 0..0xFFFFFFFE and are compared on
// a circle (a is later than b when a - b mod 2^32 lies in 1..2^30), so the
// ordering holds across the wrap. Released blocks are kept for reuse, up to a
// number of blocks and of bytes; a new block is the smallest kept one that
// fits. A stack is used by one thread only (its owner) and takes no lock; its
// lists live on the default allocator.
//
//   u32 frame = stack->begin_frame();
//   void* p = stack->allocate(frame, 256, 8); ...; stack->end_frame(frame);

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"

namespace torven {

class ThreadMemoryStack {
public:
    static constexpr u32 no_frame = 0xFFFFFFFFu;
    static constexpr u32 default_minimum_block_size = 4096;
    // Enough for the blocks one frame of a thread's work spreads over (a small
    // one and a few large ones), so that a steady run of frames takes its
    // scratch memory from the cache and never from the page allocator.
    static constexpr u32 default_maximum_cached_blocks = 8;
    // Beyond the first cached block, released blocks are kept only while the
    // cache holds at most this many bytes: a one-off huge request goes back.
    static constexpr u32 cached_bytes_limit = 16u << 20;

    // Lists on the default allocator.
    ThreadMemoryStack(Allocator& backing, u32 minimum_block_size, u32 maximum_cached_blocks);
    // Lists on storage (for owners that run before memory start-up, and tests).
    ThreadMemoryStack(Allocator& backing, u32 minimum_block_size, u32 maximum_cached_blocks, Allocator& storage);
    // Returns the cached blocks to the backing allocator. Blocks still used by
    // open frames are not returned.
    ~ThreadMemoryStack();
    ThreadMemoryStack(const ThreadMemoryStack&) = delete;
    ThreadMemoryStack& operator=(const ThreadMemoryStack&) = delete;

    // Opens a frame and returns its id.
    u32 begin_frame();
    // size bytes aligned to alignment (at most the backing's block alignment)
    // in frame; null when the backing allocator cannot supply a block.
    void* allocate(u32 frame, u32 size, u32 alignment);
    // Closes frame and gives back the top blocks that no open frame uses. An id
    // that is not open changes no frame.
    void end_frame(u32 frame);

    Allocator& backing() const { return *backing_; }
    u32 next_frame_id() const { return next_frame_; }
    // Sets the id the next frame gets (never no_frame); for diagnostics and
    // tests of the wrap.
    void set_next_frame_id(u32 id);
    u32 block_count() const { return blocks_.size(); }
    u32 cached_block_count() const { return cached_.size(); }
    u32 open_frame_count() const { return open_frames_.size(); }

    // True when frame id a is later than b on the circle of ids.
    static bool is_later(u32 a, u32 b) { return a - b - 1u < (1u << 30); }

private:
    struct Block {
        u8* base;
        u32 size;
        u32 used;
        u32 first_frame;
        u32 last_frame;
    };

    Block* push_block(u32 size, u32 frame);
    bool top_releasable() const;

    Allocator* backing_;
    u32 next_frame_ = 0;
    u32 minimum_block_size_;
    Array<Block> blocks_;
    Array<u32> open_frames_;
    u32 maximum_cached_;
    Array<Block> cached_;
    u32 cached_bytes_ = 0;
};

// The calling thread's stack, made on first use on the default allocator over
// the page allocator (4096-byte minimum blocks, default_maximum_cached_blocks
// cached blocks) and entered in the global list that memory_shutdown
// destroys. Needs memory_init.
ThreadMemoryStack* thread_memory_stack();

// For memory_init and memory_shutdown only: sets up the global list of stacks
// on storage, and destroys every listed stack (forgetting the calling thread's
// pointer; stacks of other threads are forgotten through a new generation).
void init_thread_memory_stacks(Allocator& storage);
void shutdown_thread_memory_stacks();

}  // namespace torven
