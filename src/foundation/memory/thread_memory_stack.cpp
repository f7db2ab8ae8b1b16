/*
 * Serves bump allocations from a stack of blocks, each allocation charged to a frame. begin_frame
 * hands out an id, allocate takes space from the top block and widens the range of frames recorded
 * there, and end_frame pops top blocks outside the open frames' reach, into a small cache or back
 * to the backing allocator. The functions at the end give each thread its own stack between init
 * and shutdown, found again through a thread-local slot.
 */
#include "foundation/memory/thread_memory_stack.h"

#include <new>

#include "foundation/core/assert.h"
#include "foundation/core/critical_section.h"
#include "foundation/memory/memory.h"

namespace torven {

namespace {

// Every stack made by thread_memory_stack(), guarded by g_list_lock. The list
// object lives in static storage and exists between init and shutdown.
CriticalSection g_list_lock;
// Raw bytes, so that init and shutdown decide when the list is built and destroyed, not program
// start and exit.
alignas(Array<ThreadMemoryStack*>) unsigned char g_list_storage[sizeof(Array<ThreadMemoryStack*>)];
Array<ThreadMemoryStack*>* g_list = nullptr;
Allocator* g_list_allocator = nullptr;
// Bumped by every init, so a thread's pointer from an earlier start-up is
// never taken for a live stack.
u32 g_generation = 0;

struct ThreadSlot {
    ThreadMemoryStack* stack = nullptr;
    u32 generation = 0;
};
thread_local ThreadSlot t_slot;

}  // namespace

ThreadMemoryStack::ThreadMemoryStack(Allocator& backing, u32 minimum_block_size, u32 maximum_cached_blocks)
    : ThreadMemoryStack(backing, minimum_block_size, maximum_cached_blocks, default_allocator()) {}

ThreadMemoryStack::ThreadMemoryStack(Allocator& backing, u32 minimum_block_size, u32 maximum_cached_blocks,
                                     Allocator& storage)
    : backing_(&backing),
      minimum_block_size_(minimum_block_size),
      blocks_(storage),
      open_frames_(storage),
      maximum_cached_(maximum_cached_blocks),
      cached_(storage) {
    // Reserved up front so that caching a block in end_frame need not grow the array.
    if (maximum_cached_ > 0)
        cached_.set_capacity(maximum_cached_);
}

ThreadMemoryStack::~ThreadMemoryStack() {
    // Only cached blocks are returned here; blocks_ is emptied by end_frame once no frame is open.
    for (Block& block : cached_)
        backing_->deallocate(block.base);
}

void ThreadMemoryStack::set_next_frame_id(u32 id) {
    TORVEN_ASSERT(id != no_frame, "frame id 0x%X stands for no frame", id);
    next_frame_ = id == no_frame ? 0 : id;
}

u32 ThreadMemoryStack::begin_frame() {
    u32 frame = next_frame_;
    // Ids run from 0 to no_frame - 1 and then wrap, so no_frame is never handed out.
    next_frame_ = next_frame_ == no_frame - 1 ? 0 : next_frame_ + 1;
    open_frames_.push_back(frame);
    return frame;
}

ThreadMemoryStack::Block* ThreadMemoryStack::push_block(u32 size, u32 frame) {
    if (size < minimum_block_size_)
        size = minimum_block_size_;
    Block block{nullptr, 0, 0, frame, frame};
    // The smallest cached block that holds size (with one cached block: that
    // block when it is large enough).
    u32 best = cached_.size();
    for (u32 i = 0; i < cached_.size(); ++i)
        if (cached_[i].size >= size && (best == cached_.size() || cached_[i].size < cached_[best].size))
            best = i;
    if (best < cached_.size()) {
        block.base = cached_[best].base;
        block.size = cached_[best].size;
        cached_bytes_ -= block.size;
        cached_.erase(cached_.begin() + best);
    } else {
        block.base = static_cast<u8*>(backing_->allocate(size, 4));
        if (!block.base)
            return nullptr;
        // When the backing reports more than was asked for, the whole block is used; a smaller
        // report is replaced by the requested size.
        block.size = backing_->allocated_size(block.base);
        if (block.size < size)
            block.size = size;
    }
    return blocks_.push_back(block);
}

void* ThreadMemoryStack::allocate(u32 frame, u32 size, u32 alignment) {
    if (alignment == 0)
        alignment = 1;
    Block* top = blocks_.empty() ? push_block(size, frame) : &blocks_.back();
    if (!top)
        return nullptr;
    // Rounds used up to a multiple of alignment, which must be a power of two: 10 at alignment 8
    // gives (10 + 7) & ~7 = 16. The 64-bit type keeps used + size from wrapping in the test below.
    u64 used = (static_cast<u64>(top->used) + alignment - 1) & ~static_cast<u64>(alignment - 1);
    if (top->size < used + size) {
        top = push_block(size, frame);
        if (!top)
            return nullptr;
        used = 0;
    }
    u8* result = top->base + used;
    top->used = static_cast<u32>(used + size);
    if (is_later(frame, top->last_frame))
        top->last_frame = frame;
    if (is_later(top->first_frame, frame))
        top->first_frame = frame;
    return result;
}

bool ThreadMemoryStack::top_releasable() const {
    if (blocks_.empty())
        return false;
    if (open_frames_.empty())
        return true;
    const Block& top = blocks_.back();
    // Releasable when the oldest open frame began after the block's last user, or the newest began
    // before its first. For a block used by frames 3 to 4, open frame 5 or open frame 2 alone lets
    // it go; with 2 and 5 both open it stays.
    return is_later(open_frames_[0], top.last_frame) || is_later(top.first_frame, open_frames_.back());
}

void ThreadMemoryStack::end_frame(u32 frame) {
    if (!open_frames_.empty() && open_frames_.back() == frame)
        open_frames_.pop_back();
    else
        open_frames_.remove_first(frame);
    // Only the top is tested, so a block under one still held waits until that one goes.
    while (top_releasable()) {
        Block top = blocks_.back();
        // The first cached block is kept whatever its size; further ones must keep the total
        // within cached_bytes_limit.
        if (cached_.size() < maximum_cached_ &&
            (cached_.empty() || u64(cached_bytes_) + top.size <= cached_bytes_limit)) {
            top.used = 0;
            cached_.push_back(top);
            cached_bytes_ += top.size;
        } else {
            backing_->deallocate(top.base);
        }
        blocks_.pop_back();
    }
}

ThreadMemoryStack* thread_memory_stack() {
    if (t_slot.stack && t_slot.generation == g_generation)
        return t_slot.stack;
    ScopedLock lock(&g_list_lock);
    TORVEN_ASSERT(g_list != nullptr, "thread_memory_stack before memory_init");
    Allocator& storage = *g_list_allocator;
    auto* stack = storage.make_new<ThreadMemoryStack>(page_allocator(), ThreadMemoryStack::default_minimum_block_size,
                                                      ThreadMemoryStack::default_maximum_cached_blocks, storage);
    TORVEN_ASSERT(stack != nullptr, "no memory for a thread memory stack");
    g_list->push_back(stack);
    t_slot.stack = stack;
    t_slot.generation = g_generation;
    return stack;
}

void init_thread_memory_stacks(Allocator& storage) {
    ScopedLock lock(&g_list_lock);
    TORVEN_ASSERT(g_list == nullptr, "thread memory stacks initialised twice");
    g_list = new (g_list_storage) Array<ThreadMemoryStack*>(storage);
    g_list_allocator = &storage;
    ++g_generation;
}

void shutdown_thread_memory_stacks() {
    t_slot = ThreadSlot{};
    ScopedLock lock(&g_list_lock);
    if (!g_list)
        return;
    for (ThreadMemoryStack* stack : *g_list)
        g_list_allocator->delete_object(stack);
    g_list->~Array<ThreadMemoryStack*>();
    g_list = nullptr;
    g_list_allocator = nullptr;
    // Other threads' slots cannot be cleared from here; the changed generation stops them from
    // matching their deleted stacks.
    ++g_generation;
}

}  // namespace torven
