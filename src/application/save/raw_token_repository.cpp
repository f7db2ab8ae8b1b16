/*
 * Keeps token and record pairs sorted by token. Appending a growing number preserves the order
 * that the binary search in find and remove needs; a search result equal to the size means the
 * token is not listed.
 */
#include "application/save/raw_token_repository.h"

#include "foundation/core/assert.h"

namespace save {

u32 RawTokenRepository::add(ProgressInformation* record) {
    // Four billion tokens in one run would wrap and break the order.
    TORVEN_ASSERT(last_token_ != 0xFFFFFFFFu, "save tokens exhausted");
    ++last_token_;
    entries_.push_back(Entry{last_token_, record});
    return last_token_;
}

ProgressInformation* RawTokenRepository::find(u32 token) const {
    const u32 index = entries_.binary_search(token);
    return index < entries_.size() ? entries_[index].record : nullptr;
}

ProgressInformation* RawTokenRepository::remove(u32 token) {
    const u32 index = entries_.binary_search(token);
    if (index == entries_.size())
        return nullptr;
    ProgressInformation* record = entries_[index].record;
    // The remaining entries must keep their order, or later searches fail.
    entries_.erase(entries_.begin() + index);
    return record;
}

}  // namespace save
