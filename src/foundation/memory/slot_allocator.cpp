#include "foundation/memory/slot_allocator.h"

#include <cstddef>
#include <cstring>

#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/memory/poison.h"

namespace torven {

// The header in the last bytes of every slab. Slot positions are byte offsets
// from the slab's start: a freed 4-byte slot cannot hold a pointer, so freed
// slots are chained through a u32 offset + 1 (0 ends the chain).
struct SlotAllocator::SlabHeader {
    union {
        SizeClass* owner;         // while the slab belongs to a class
        SlabHeader* previous_free;  // while it is on the free-slab list
    };
    union {
        u32 slot_size;
        SlabHeader* next_free;
    };
    u32 slot_count;
    u32 free_slots;
    u32 bump;        // offset of the next never-used slot
    u32 freed_head;  // offset + 1 of the last freed slot, 0 when none
    SlabHeader* previous_all;
    SlabHeader* next_all;
    SlabHeader* previous_available;
    SlabHeader* next_available;
    u32 slab_index;  // position in its region, so the region is found from any slab
    // In the last slab of a region: how many of the region's slabs belong to a
    // class. It is the region's last word.
    u32 region_slabs;

    u8* start() { return reinterpret_cast<u8*>(this) + sizeof(SlabHeader) - slab_size; }
};

static_assert(sizeof(SlotAllocator::SlabHeader) == 72, "slab header layout (docs/layout.md)");
static_assert(offsetof(SlotAllocator::SlabHeader, region_slabs) == 72 - sizeof(u32),
              "the region's slab count is the region's last word");

namespace {

using SlabHeader = SlotAllocator::SlabHeader;

constexpr u32 header_size = sizeof(SlabHeader);
constexpr u64 region_alignment = 65536;  // the page allocator's block alignment
// Empty regions an allocator made to keep them holds back at most.
constexpr u32 kept_region_limit = 1;

u32 region_key(const void* region) { return static_cast<u32>(reinterpret_cast<u64>(region) >> 16); }

SlabHeader* header_of_slab(u8* slab_start) {
    return reinterpret_cast<SlabHeader*>(slab_start + SlotAllocator::slab_size - header_size);
}

SlabHeader* header_of(void* block) {
    u64 start = reinterpret_cast<u64>(block) & ~static_cast<u64>(SlotAllocator::slab_size - 1);
    return header_of_slab(reinterpret_cast<u8*>(start));
}

// Per class: the slots of a slab, and the multiplier that tests an offset for
// being a multiple of the slot size without a division (n % d == 0 exactly
// when n * (2^64 / d rounded up) wraps to below that multiplier, for every
// 32-bit n).
struct ClassConstants {
    u32 slot_count[SlotAllocator::class_count];
    u64 multiple_test[SlotAllocator::class_count];
    constexpr ClassConstants() : slot_count(), multiple_test() {
        for (u32 k = 0; k < SlotAllocator::class_count; ++k) {
            slot_count[k] = (SlotAllocator::slab_size - header_size) / SlotAllocator::slot_sizes[k];
            multiple_test[k] = ~u64{0} / SlotAllocator::slot_sizes[k] + 1;
        }
    }
};

constexpr ClassConstants class_constants;

// The class of every slot size (a multiple of 4), class_count for a size that
// is no class's.
struct ClassBySlotSize {
    u8 index[SlotAllocator::largest_slot / 4 + 1];
    constexpr ClassBySlotSize() : index() {
        for (u32 i = 0; i <= SlotAllocator::largest_slot / 4; ++i)
            index[i] = static_cast<u8>(SlotAllocator::class_count);
        for (u32 k = 0; k < SlotAllocator::class_count; ++k)
            index[SlotAllocator::slot_sizes[k] / 4] = static_cast<u8>(k);
    }
};

constexpr ClassBySlotSize class_by_slot_size;

constexpr u32 class_of_slot_size(u32 size) {
    return size % 4 == 0 && size <= SlotAllocator::largest_slot ? class_by_slot_size.index[size / 4]
                                                                : SlotAllocator::class_count;
}

static_assert(class_of_slot_size(4) == 0 && class_of_slot_size(96) == 15 && class_of_slot_size(1024) == 32);
static_assert(class_of_slot_size(0) == SlotAllocator::class_count && class_of_slot_size(100) == SlotAllocator::class_count);

constexpr bool is_multiple_of_class(u32 offset, u32 k) {
    return static_cast<u64>(offset) * class_constants.multiple_test[k] < class_constants.multiple_test[k];
}

static_assert(is_multiple_of_class(0, 0) && is_multiple_of_class(4 * 4095, 0) && !is_multiple_of_class(6, 0));
static_assert(is_multiple_of_class(96 * 170, 15) && !is_multiple_of_class(96 * 170 + 32, 15));

// Intrusive doubly linked lists run through the headers: all slabs of a
// class, its slabs with free slots, and the allocator's free slabs.
template <SlabHeader* SlabHeader::*Previous, SlabHeader* SlabHeader::*Next>
struct SlabList {
    static void push_front(SlabHeader*& head, SlabHeader*& tail, SlabHeader* s) {
        s->*Previous = nullptr;
        s->*Next = head;
        if (head)
            head->*Previous = s;
        else
            tail = s;
        head = s;
    }
    static void push_back(SlabHeader*& head, SlabHeader*& tail, SlabHeader* s) {
        s->*Next = nullptr;
        s->*Previous = tail;
        if (tail)
            tail->*Next = s;
        else
            head = s;
        tail = s;
    }
    static void unlink(SlabHeader*& head, SlabHeader*& tail, SlabHeader* s) {
        if (s->*Previous)
            (s->*Previous)->*Next = s->*Next;
        else
            head = s->*Next;
        if (s->*Next)
            (s->*Next)->*Previous = s->*Previous;
        else
            tail = s->*Previous;
    }
};
using AllList = SlabList<&SlabHeader::previous_all, &SlabHeader::next_all>;
using AvailableList = SlabList<&SlabHeader::previous_available, &SlabHeader::next_available>;
using FreeList = SlabList<&SlabHeader::previous_free, &SlabHeader::next_free>;

}  // namespace

u32 SlotAllocator::slab_header_size() { return header_size; }

SlotAllocator::SlotAllocator(const char* name, Allocator& backing, bool thread_safe, bool keep_empty_region)
    : Allocator(name),
      region_size_(default_region_size),
      backing_(&backing),
      thread_safe_(thread_safe),
      keep_empty_region_(keep_empty_region) {
    // A backing allocator with coarser blocks than a region makes regions that
    // large, so that no part of a block goes unused.
    if (void* probe = backing.allocate(region_size_, region_size_)) {
        u32 size = backing.allocated_size(probe);
        if (size > region_size_)
            region_size_ = (size + slab_size - 1) / slab_size * slab_size;
        backing.deallocate(probe);
    }
    for (u32 i = 0; i < class_count; ++i)
        classes_[i] = SizeClass{slot_sizes[i], 0, 0, nullptr, nullptr, nullptr, nullptr};
}

SlotAllocator::~SlotAllocator() {
    // The spare regions' slabs end the free-slab list.
    u32 slabs_per_region = region_size_ / slab_size;
    while (spare_regions_ > 0) {
        u8* region = free_slabs_tail_->start() - free_slabs_tail_->slab_index * slab_size;
        for (u32 i = 0; i < slabs_per_region; ++i)
            FreeList::unlink(free_slabs_head_, free_slabs_tail_, header_of_slab(region + i * slab_size));
        give_back(region);
        --spare_regions_;
    }
}

namespace {

// The first class, in order, whose slot size is at least 4 x i and a multiple
// of alignment, for every i up to 256.
template <u32 Alignment>
struct ClassTable {
    u8 index[SlotAllocator::largest_slot / 4 + 1];
    constexpr ClassTable() : index() {
        for (u32 i = 0; i <= SlotAllocator::largest_slot / 4; ++i) {
            u32 k = 0;
            while (k < SlotAllocator::class_count &&
                   (SlotAllocator::slot_sizes[k] < 4 * i || SlotAllocator::slot_sizes[k] % Alignment != 0))
                ++k;
            index[i] = static_cast<u8>(k);
        }
    }
};

constexpr ClassTable<4> classes_by_4;
constexpr ClassTable<8> classes_by_8;
constexpr ClassTable<16> classes_by_16;

}  // namespace

// Every slot size is a multiple of 4, so alignments up to 4 share one table;
// the tables give the same class as a scan of the classes in order.
u32 SlotAllocator::class_for(u32 size, u32 alignment) {
    u32 row = (size + 3) / 4;
    switch (alignment) {
    case 1:
    case 2:
    case 4:
        return classes_by_4.index[row];
    case 8:
        return classes_by_8.index[row];
    case 16:
        return classes_by_16.index[row];
    default:
        break;
    }
    u32 k = 0;
    while (k < class_count && (slot_sizes[k] < size || slot_sizes[k] % alignment != 0))
        ++k;
    return k;
}

u32& SlotAllocator::region_slabs(u8* region) {
    return header_of_slab(region + region_size_ - slab_size)->region_slabs;
}

// Where an allocator that keeps no region gives the region back, the region's
// slabs move to the end of the free-slab list instead, from its last slab to
// its first: every free slab of a region in use is taken before them, and
// then they are taken in the order a fresh region's slabs would be.
void SlotAllocator::keep_spare(u8* region) {
    u32 slabs_per_region = region_size_ / slab_size;
    SlabHeader* at = free_slabs_tail_;
    u32 in_place = 0;
    while (in_place < slabs_per_region && at == header_of_slab(region + in_place * slab_size)) {
        at = at->previous_free;
        ++in_place;
    }
    if (in_place < slabs_per_region) {
        for (u32 i = slabs_per_region; i-- > 0;) {
            SlabHeader* h = header_of_slab(region + i * slab_size);
            FreeList::unlink(free_slabs_head_, free_slabs_tail_, h);
            FreeList::push_back(free_slabs_head_, free_slabs_tail_, h);
        }
    }
    ++spare_regions_;
}

u32 SlotAllocator::reserve_regions(u32 count) {
    OptionalLightGuard lock(&lock_, thread_safe_);
    reserved_regions_ = count;
    while (spare_regions_ < count && add_region())
        ++spare_regions_;
    return spare_regions_;
}

bool SlotAllocator::add_region() {
    if (!regions_.reserve_one())
        return false;
    auto* region = static_cast<u8*>(backing_->allocate(region_size_, region_size_));
    if (!region)
        return false;
    regions_.insert(RegionKey{region_key(region)});
    const u32 slabs_per_region = region_size_ / slab_size;
    for (u32 i = slabs_per_region; i-- > 0;) {
        u8* start = region + i * slab_size;
        poison_memory(start, slab_size - header_size);
        SlabHeader* h = header_of_slab(start);
        h->slab_index = i;
        h->bump = 0;
        FreeList::push_back(free_slabs_head_, free_slabs_tail_, h);
    }
    region_slabs(region) = 0;
    return true;
}

SlabHeader* SlotAllocator::new_slab(SizeClass& c) {
    bool fresh = !free_slabs_head_;
    if (fresh && !add_region())
        return nullptr;
    SlabHeader* slab = free_slabs_head_;
    FreeList::unlink(free_slabs_head_, free_slabs_tail_, slab);
    slab->owner = &c;
    slab->slot_size = c.slot_size;
    slab->slot_count = class_constants.slot_count[&c - classes_];
    slab->free_slots = slab->slot_count;
    slab->bump = 0;
    slab->freed_head = 0;
    AllList::push_front(c.all_head, c.all_tail, slab);
    AvailableList::push_front(c.free_head, c.free_tail, slab);
    c.total_slots += slab->slot_count;
    u8* region = slab->start() - slab->slab_index * slab_size;
    if (region_slabs(region)++ == 0) {
        // A fresh region, or a spare one in use again.
        ++regions_in_use_;
        if (!fresh)
            --spare_regions_;
    }
    return slab;
}

inline void* SlotAllocator::take_slot(SizeClass& c) {
    if (!c.free_head && !new_slab(c)) [[unlikely]]
        return nullptr;
    SlabHeader* slab = c.free_head;
    ++c.used_slots;
    if (--slab->free_slots == 0)
        AvailableList::unlink(c.free_head, c.free_tail, slab);
    u8* slot;
    if (slab->freed_head != 0) {
        slot = slab->start() + slab->freed_head - 1;
        unpoison_memory(slot, c.slot_size);
        std::memcpy(&slab->freed_head, slot, sizeof(u32));
    } else {
        slot = slab->start() + slab->bump;
        slab->bump += c.slot_size;
        unpoison_memory(slot, c.slot_size);
    }
    return slot;
}

void* SlotAllocator::allocate(u32 size, u32 alignment) {
    u32 slot_size = 0;
    return allocate_slot(size, alignment, &slot_size);
}

void* SlotAllocator::allocate_slot(u32 size, u32 alignment, u32* slot_size) {
    if (alignment == 0 || size > largest_slot)
        return nullptr;
    u32 k = class_for(size, alignment);
    if (k == class_count)
        return nullptr;
    SizeClass& c = classes_[k];
    *slot_size = c.slot_size;
    OptionalLightGuard lock(&lock_, thread_safe_);
    return take_slot(c);
}

// The slab of block when block is the start of a slot in a slab that belongs
// to one of this allocator's classes, else null; its class in *cls. Reads a
// header only after the region table has confirmed that the whole region is
// one of this allocator's. Only the header's last cache line is read (slot
// size, bump position, slab index): a slab that belongs to no class keeps a
// bump position of 0, so no offset passes, and the class follows from the
// slot size, which is the owner's while the slab belongs to it.
inline SlabHeader* SlotAllocator::checked_slab_of(void* block, SizeClass** cls) {
    u64 address = reinterpret_cast<u64>(block);
    u64 candidate = address & ~(region_alignment - 1);
    u8* region = nullptr;
    for (u64 back = 0; back < region_size_ && back <= candidate; back += region_alignment) {
        u8* base = reinterpret_cast<u8*>(candidate - back);
        if (regions_.find(region_key(base)) && address < candidate - back + region_size_) {
            region = base;
            break;
        }
    }
    if (!region)
        return nullptr;
    SlabHeader* slab = header_of(block);
    u64 offset = address - reinterpret_cast<u64>(slab->start());
    if (offset >= slab->bump || slab->start() - slab->slab_index * slab_size != region)
        return nullptr;
    u32 k = class_of_slot_size(slab->slot_size);
    if (k == class_count || !is_multiple_of_class(static_cast<u32>(offset), k))
        return nullptr;
    *cls = &classes_[k];
    return slab;
}

bool SlotAllocator::owns(void* block) {
    if (!block)
        return false;
    OptionalLightGuard lock(&lock_, thread_safe_);
    SizeClass* c = nullptr;
    return checked_slab_of(block, &c) != nullptr;
}

void SlotAllocator::deallocate(void* block) {
    if (!block)
        return;
    OptionalLightGuard lock(&lock_, thread_safe_);
    SizeClass* c = nullptr;
    SlabHeader* slab = checked_slab_of(block, &c);
    TORVEN_ASSERT(slab != nullptr, "slot allocator: %p is not one of its slots", block);
    if (slab)
        free_slot(*c, slab, block);
}

u32 SlotAllocator::deallocate_if_owned(void* block) {
    if (!block)
        return 0;
    OptionalLightGuard lock(&lock_, thread_safe_);
    SizeClass* c = nullptr;
    SlabHeader* slab = checked_slab_of(block, &c);
    if (!slab)
        return 0;
    free_slot(*c, slab, block);
    return c->slot_size;
}

void SlotAllocator::free_slot(SizeClass& c, SlabHeader* slab, void* block) {
    u32 link = slab->freed_head;
    std::memcpy(block, &link, sizeof link);
    poison_memory(block, c.slot_size);
    slab->freed_head = static_cast<u32>(static_cast<u8*>(block) - slab->start()) + 1;
    --c.used_slots;
    if (slab->free_slots++ == 0)
        AvailableList::push_front(c.free_head, c.free_tail, slab);
    if (slab->free_slots == slab->slot_count)
        release_slab(c, slab);
}

void SlotAllocator::release_slab(SizeClass& c, SlabHeader* slab) {
    c.total_slots -= slab->slot_count;
    AllList::unlink(c.all_head, c.all_tail, slab);
    AvailableList::unlink(c.free_head, c.free_tail, slab);
    poison_memory(slab->start(), slab_size - header_size);
    slab->bump = 0;
    FreeList::push_front(free_slabs_head_, free_slabs_tail_, slab);

    u32 slabs_per_region = region_size_ / slab_size;
    u8* region = slab->start() - slab->slab_index * slab_size;
    if (--region_slabs(region) != 0)
        return;
    --regions_in_use_;
    // A kept empty region counts as given back (it is no region in use).
    if ((keep_empty_region_ && spare_regions_ < kept_region_limit) || spare_regions_ < reserved_regions_) {
        keep_spare(region);
        return;
    }
    for (u32 i = 0; i < slabs_per_region; ++i)
        FreeList::unlink(free_slabs_head_, free_slabs_tail_, header_of_slab(region + i * slab_size));
    give_back(region);
}

void SlotAllocator::give_back(u8* region) {
    regions_.remove(region_key(region));
    unpoison_memory(region, region_size_);
    backing_->deallocate(region);
}

u32 SlotAllocator::allocated_size(void* block) {
    if (!block)
        return 0;
    return header_of(block)->slot_size;
}

u32 SlotAllocator::total_allocated() {
    OptionalLightGuard lock(&lock_, thread_safe_);
    return regions_in_use_ * region_size_;
}

void SlotAllocator::append_backing_allocators(Array<Allocator*>& out) { out.push_back(backing_); }

}  // namespace torven
