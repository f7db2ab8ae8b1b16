#include "application/resources/property_preferences.h"

namespace torven {

namespace {

bool occurs_before(const Array<Id64>& order, u32 index) {
    for (u32 k = 0; k < index; ++k)
        if (order[k] == order[index])
            return true;
    return false;
}

}  // namespace

void PropertyPreferences::set_order(const Array<Id64>& order) {
    preference_masks_.resize(0);
    active_mask_ = 0;
    // Least preferred first: the weight of a mask is 2 to the power of its
    // index, so the most preferred property weighs the most. An id named
    // twice counts once, at its more preferred place, which also keeps the
    // masks (and the weights) to at most 32.
    for (u32 i = order.size(); i-- > 0;) {
        if (occurs_before(order, i))
            continue;
        const u32 known = properties_.size() < max_mask_properties ? properties_.size() : max_mask_properties;
        for (u32 j = 0; j < known; ++j) {
            if (properties_[j] != order[i])
                continue;
            const u32 mask = 1u << j;
            preference_masks_.push_back(mask);
            active_mask_ |= mask;
            break;
        }
    }
}

i64 PropertyPreferences::score(u32 mask) const {
    if ((mask & ~active_mask_) != 0)
        return unusable;
    i64 total = 0;
    i64 weight = 1;
    for (u32 preference : preference_masks_) {
        if ((mask & preference) != 0)
            total += weight;
        weight <<= 1;
    }
    return total;
}

}  // namespace torven
