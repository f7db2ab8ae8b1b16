/*
 * Keeps a hash map with one record per ended id, and a flat table with one type byte for each id
 * below object_id_count. Forgetting a slot touches just the records, so types stay until they are
 * overwritten or everything is cleared.
 */
#include "network/object_ids.h"

#include <cstring>

namespace torven {

ObjectIdRecords::ObjectIdRecords(Allocator& allocator) : records_(allocator), types_(allocator) {
    types_.resize(object_id_count);
    std::memset(types_.data(), unknown_type, object_id_count);
}

ObjectIdRecords::~ObjectIdRecords() { types_.free(); }

EndRecord& ObjectIdRecords::bury(u32 id, u64 destroyer, bool confirmed, bool counted) {
    // Asked before the lookup below, which would insert the id and make it look known.
    const bool known = records_.contains(id);
    EndRecord& r = records_[id];
    if (!known)
        r = EndRecord{};
    r.destroyer = destroyer;
    r.confirmed = confirmed ? 1 : 0;
    r.settling = 0;
    // Stops at 65535: wrapping to 0 would make state_of read the id as released.
    if (counted && r.unreleased < 0xFFFF)
        ++r.unreleased;
    return r;
}

void ObjectIdRecords::forget_slot(u32 slot) {
    Array<u32> ids(records_.allocator());
    for (const auto& entry : records_)
        if (entry.key / ids_per_slot == slot)
            ids.push_back(entry.key);
    // Removed in a second pass, so the map is not changed while it is being walked.
    for (u32 id : ids)
        records_.remove(id);
    ids.free();
}

bool ObjectIdRecords::slot_settling(u32 slot) const {
    for (const auto& entry : records_)
        if (entry.key / ids_per_slot == slot && entry.value.settling)
            return true;
    return false;
}

void ObjectIdRecords::clear() {
    records_ = HashMap<u32, EndRecord>(records_.allocator());
    std::memset(types_.data(), unknown_type, object_id_count);
}

int ObjectIdRecords::type_of(u32 id) const {
    if (id >= object_id_count || types_[id] == unknown_type)
        return -1;
    return types_[id];
}

void ObjectIdRecords::set_type(u32 id, u32 type_index) {
    if (id < object_id_count)
        types_[id] = static_cast<u8>(type_index);
}

}  // namespace torven
