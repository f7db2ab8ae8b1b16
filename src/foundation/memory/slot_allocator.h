#pragma once
// Small blocks (up to 1024 bytes) from 33 fixed size classes, without headers.
//
// Memory comes from the backing allocator in regions of 64 KiB, aligned to
// their size, each cut into four 16 KiB slabs. A slab serves one class; its
// header sits in its last bytes, so a slot's slab is found by rounding its
// address down. A region goes back to the backing allocator as soon as every
// slot in it is free; one made to keep empty regions holds a few back (they
// count as no region in use) and takes them again before it asks the backing
// for another. The backing allocator must return blocks aligned to the
// region size (the page allocator does). Thread-safe when made so; the backing
// allocator is called under the lock.
//
//   SlotAllocator slots("slot_allocator", page_allocator(), true);
//   void* p = slots.allocate(24, 8); slots.deallocate(p);

#include "foundation/core/allocator.h"
#include "foundation/memory/address_table.h"
#include "foundation/memory/light_lock.h"

namespace torven {

class SlotAllocator final : public Allocator {
public:
    static constexpr u32 class_count = 33;
    static constexpr u32 largest_slot = 1024;
    static constexpr u32 default_region_size = 65536;
    static constexpr u32 slab_size = 16384;
    static constexpr u32 slot_sizes[class_count] = {4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,
                                                    56,  64,  72,  80,  96,  112, 128, 144, 160, 192, 224,
                                                    256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};

    // keep_empty_region: hold a few regions that became empty back from the
    // backing allocator (the process-wide instance does, so that a slot
    // freed and asked for again at once does not cost a region each time).
    // A held region counts as given back; the slots handed out, their order
    // and every count are those of an allocator that keeps none.
    SlotAllocator(const char* name, Allocator& backing, bool thread_safe, bool keep_empty_region = false);
    // Regions still held are not given back (a kept empty one is).
    ~SlotAllocator() override;

    // A slot of the first class whose size is at least size and a multiple of
    // alignment; null when no class qualifies (size above 1024, an alignment of
    // 0 or one no slot size is a multiple of) or no region can be had.
    void* allocate(u32 size, u32 alignment) override;
    // Null does nothing. Giving back a block that is not a live slot of this
    // allocator is a programmer error, caught by an assert in checked builds
    // (callers that take arbitrary addresses check owns() first).
    void deallocate(void* block) override;
    // The slot size of the block's slab.
    u32 allocated_size(void* block) override;
    // Regions in use x region size.
    u32 total_allocated() override;
    void append_backing_allocators(Array<Allocator*>& out) override;

    // True when block is the start of a slot of a slab in use by this
    // allocator. Any address is safe: the region is first looked up among
    // the regions this allocator holds.
    bool owns(void* block);

    // allocate, also telling the slot size of the block (size and alignment
    // as for allocate); the default allocator's path for small requests.
    void* allocate_slot(u32 size, u32 alignment, u32* slot_size);
    // When block is a slot of this allocator, gives it back and returns its
    // slot size; otherwise changes nothing and returns 0. Null returns 0.
    u32 deallocate_if_owned(void* block);

    // Maps empty regions until count of them are held (fewer when the backing
    // allocator has no more), and keeps holding count from now on where an
    // empty region would be given back: later growth of up to that many
    // regions then takes no call into the backing allocator. Held regions
    // count as no region in use and are handed out as a kept empty region is
    // (see keep_empty_region), so no slot, order or count changes. The
    // regions now held.
    u32 reserve_regions(u32 count);

    u32 region_size() const { return region_size_; }
    u32 regions_in_use() const { return regions_in_use_; }
    // Bytes at the end of each slab taken by its header.
    static u32 slab_header_size();

    struct SlabHeader;
    struct SizeClass {
        u32 slot_size;
        u32 used_slots;
        u32 total_slots;
        SlabHeader* all_head;
        SlabHeader* all_tail;
        SlabHeader* free_head;
        SlabHeader* free_tail;
    };
    // The class record of the i-th size class (for diagnostics and tests).
    const SizeClass& size_class(u32 i) const { return classes_[i]; }

private:
    // The index of the class that serves (size, alignment); class_count when
    // none does.
    static u32 class_for(u32 size, u32 alignment);
    // Maps a region and puts its slabs at the end of the free-slab list, from
    // its last slab to its first: on an empty list, the order new_slab takes
    // a fresh region's slabs in, and where keep_spare leaves an empty region.
    // False when no region could be had.
    bool add_region();
    SlabHeader* new_slab(SizeClass& c);
    // Forgets an empty region and returns it to the backing allocator.
    void give_back(u8* region);
    SlabHeader* checked_slab_of(void* block, SizeClass** cls);
    void* take_slot(SizeClass& c);
    void free_slot(SizeClass& c, SlabHeader* slab, void* block);
    void release_slab(SizeClass& c, SlabHeader* slab);
    // Keeps the empty region at region as a spare.
    void keep_spare(u8* region);
    // The count of slabs of region that belong to a class (its last word).
    u32& region_slabs(u8* region);

    u32 region_size_;
    Allocator* backing_;
    SizeClass classes_[class_count];
    bool thread_safe_;
    LightLock lock_;
    u32 regions_in_use_ = 0;
    SlabHeader* free_slabs_head_ = nullptr;
    SlabHeader* free_slabs_tail_ = nullptr;
    // Empty regions held back from the backing allocator. Their slabs sit at
    // the end of the free-slab list, each region's from its last slab to its
    // first, so they are taken only when no other free slab is left, and then
    // in the order a fresh region's would be.
    u32 spare_regions_ = 0;
    // The start of every region held from the backing allocator, so that an
    // owner test needs no call into the backing.
    struct RegionKey {
        u32 start;
    };
    AddressTable<RegionKey> regions_;
    bool keep_empty_region_;
    u32 reserved_regions_ = 0;  // see reserve_regions
};

}  // namespace torven
