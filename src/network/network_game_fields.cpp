// Field values the owner keeps that its copies cannot receive as they are:
// an update carries an int as its low bits above the field's minimum, and a
// float or a vector as a step of its range, so a value beyond what its field
// carries reaches the other players as something else. The value stays as
// given here (the owner's game decides on it); the game says so in one line.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"
#include "network/bit_stream.h"
#include "network/network_game.h"

namespace torven {

namespace {

// The first bytes of a line's value texts: three floats at most.
constexpr u32 value_text_size = 96;

f32 component(const u8* value, u32 i) {
    f32 v;
    std::memcpy(&v, value + 4 * i, 4);
    return v;
}

void format_floats(char* out, const f32* v, u32 count) {
    if (count == 1) {
        std::snprintf(out, value_text_size, "%g", static_cast<double>(v[0]));
        return;
    }
    std::snprintf(out, value_text_size, "(%g, %g, %g)", static_cast<double>(v[0]), static_cast<double>(v[1]),
                  static_cast<double>(v[2]));
}

}  // namespace

bool NetworkGame::field_value_carried(const FieldDescriptor& d, const u8* value, char* given, char* range,
                                      char* received) {
    switch (d.type) {
    case field_int: {
        if (d.bits >= 32)
            return true;
        i32 v;
        std::memcpy(&v, value, 4);
        const i64 lowest = d.int_min;
        const i64 highest = lowest + low_bit_mask(static_cast<int>(d.bits));
        if (v >= lowest && v <= highest)
            return true;
        // What an update sends (the low bits above the minimum) and a copy
        // reads back.
        const u32 sent = (static_cast<u32>(v) - static_cast<u32>(d.int_min)) & low_bit_mask(static_cast<int>(d.bits));
        const i32 got = static_cast<i32>(static_cast<u32>(d.int_min) + sent);
        std::snprintf(given, value_text_size, "%" PRId32, v);
        std::snprintf(range, value_text_size, "%" PRId64 " to %" PRId64 " its %u bits carry", lowest, highest,
                      d.bits);
        std::snprintf(received, value_text_size, "%" PRId32, got);
        return false;
    }
    case field_float:
    case field_vector3: {
        const u32 count = d.type == field_float ? 1 : 3;
        f32 v[3] = {}, got[3] = {};
        bool inside = true;
        for (u32 i = 0; i < count; ++i) {
            v[i] = component(value, i);
            // NaN is not stored by the change test; an infinity is outside.
            inside = inside && !(v[i] < d.min || v[i] > d.max);
            const int bits = static_cast<int>(d.bits);
            got[i] = dequantize_float(quantize_float(v[i], bits, d.min, d.max), bits, d.min, d.max);
        }
        if (inside)
            return true;
        format_floats(given, v, count);
        std::snprintf(range, value_text_size, "%g to %g its range holds", static_cast<double>(d.min),
                      static_cast<double>(d.max));
        format_floats(received, got, count);
        return false;
    }
    default:
        // Booleans and ids travel whole; a quaternion's components are
        // normalised on arrival.
        return true;
    }
}

void NetworkGame::check_field_value(u32 id, const GameObject& object, u32 field) {
    const GameObjectType& type = config_->object_type(object.type_index);
    const FieldDescriptor& d = type.fields[field];
    char given[value_text_size], range[value_text_size], received[value_text_size];
    if (field_value_carried(d, object.values + offset_of(object.type_index, field), given, range, received))
        return;
    if (u32 more = 0; may_report(uncarried_value_line_, more))
        log_message("Network", "object %u (type %08x): field %08x is given %s, outside the %s; this peer keeps it, "
                               "the other players' copies receive %s (and %u more such values since the last such "
                               "line)",
                    id, type.name_id, type.field_name_ids[field], given, range, received, more);
}

}  // namespace torven
