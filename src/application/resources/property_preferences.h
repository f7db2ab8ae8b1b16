#pragma once
// How a resource variant is chosen by the property preference order. Shared by
// the loose-data index and the bundle reader, which score variants the same
// way.
//
// A content file lists property ids; bit j of a variant's mask stands for
// property j (masks are 32 bits, so properties from index 32 on can never be
// set and are ignored). The preference order (most preferred first) becomes
// one single-bit mask per known property, least preferred first, and the
// active mask, their OR. A variant whose mask has a bit outside the active
// mask is unusable; otherwise its score is the sum of the weights 1, 2, 4, ...
// of the preference masks it has, so a variant with a more preferred property
// always beats every variant that lacks it. Scores are 64-bit: with 32
// preferred properties the most preferred one still weighs more than all the
// others together. The first variant with the highest score wins. An id named
// twice in the order counts once, at its more preferred place.
//
// Not thread-safe: owners that change the order while another thread chooses
// guard it (ExplodedDatabase does).
//
//   PropertyPreferences prefs(allocator); prefs.properties().push_back(id);
//   prefs.set_order(order); u32 best = prefs.choose(count, [&](u32 i) { return masks[i]; });

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class PropertyPreferences {
public:
    // The score of an unusable variant.
    static constexpr i64 unusable = -1;
    // What choose returns when no variant is usable.
    static constexpr u32 none = 0xFFFFFFFFu;
    // Properties a 32-bit mask can name.
    static constexpr u32 max_mask_properties = 32;

    explicit PropertyPreferences(Allocator& allocator) : properties_(allocator), preference_masks_(allocator) {}

    // The property ids the mask bits stand for, in bit order.
    Array<Id64>& properties() { return properties_; }
    const Array<Id64>& properties() const { return properties_; }

    // Rebuilds the preference masks and the active mask from order (most
    // preferred first). Ids that are not among the properties are ignored.
    void set_order(const Array<Id64>& order);

    i64 score(u32 mask) const;
    // The index of the first of count variants with the highest score, or
    // none when no variant is usable; mask_of(i) gives variant i's mask.
    template <class MaskOf>
    u32 choose(u32 count, MaskOf mask_of) const {
        u32 best = none;
        i64 best_score = unusable;
        for (u32 i = 0; i < count; ++i) {
            const i64 s = score(mask_of(i));
            if (s > best_score) {
                best = i;
                best_score = s;
            }
        }
        return best;
    }

    u32 active_mask() const { return active_mask_; }
    // Least preferred first.
    const Array<u32>& preference_masks() const { return preference_masks_; }

private:
    Array<Id64> properties_;
    Array<u32> preference_masks_;
    u32 active_mask_ = 0;
};

}  // namespace torven
