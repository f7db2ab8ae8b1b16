/*
 * Parses the passes of a shader entry from raw bytes into arrays. One cursor runs through the
 * whole entry, so the order of the read calls is the byte layout and can't be changed alone.
 * Bytecode is not copied: the stages point into the input, which must outlive the result. A
 * failure empties the output and leaves a reason.
 */
#include "render/d3d11/shader_program_record.h"

#include <cstring>

namespace torven {

namespace {

// Stage records come vertex, domain, hull, geometry, pixel, compute; pass
// programs keep vertex, hull, domain, geometry, pixel, compute.
constexpr u32 stage_of_record[6] = {0, 2, 1, 3, 4, 5};
// Limits each state list, in addition to the check that its entries fit in the bytes left.
constexpr u32 max_states = 4096;

// Keeps position_ at or below size_, so the subtraction that gives the remaining bytes can't wrap.
// A failed read does not move the position.
class Cursor {
public:
    Cursor(const u8* data, u32 size) : data_(data), size_(size) {}

    bool u32_value(u32& out) { return bytes(&out, 4); }
    bool u8_value(u8& out) { return bytes(&out, 1); }
    bool bytes(void* out, u32 n) {
        if (n > size_ - position_)
            return false;
        // Copying bytes lets a value start at any offset, which the 13-byte state entries make
        // common.
        std::memcpy(out, data_ + position_, n);
        position_ += n;
        return true;
    }
    // A count whose elements of element_size bytes fit in what is left.
    bool count(u32& out, u32 element_size) {
        // The count is read first, so its own 4 bytes are no longer part of what is left. With 30
        // bytes left, two entries of 13 bytes fit and three do not.
        return u32_value(out) && static_cast<u64>(out) * element_size <= size_ - position_;
    }
    const u8* here() const { return data_ + position_; }
    // Does no check: the caller must know that n bytes are left, as read_stage does from
    // count(size, 1).
    void skip(u32 n) { position_ += n; }

private:
    const u8* data_;
    u32 size_;
    u32 position_ = 0;
};

bool read_states(Cursor& cursor, Array<RenderStateEntry>& out) {
    u32 n;
    // An entry is packed as 4 + 1 + 4 + 4 bytes, while the struct has padding after kind, so the
    // fields are read one by one.
    if (!cursor.count(n, 13) || n > max_states)
        return false;
    out.resize(n);
    for (RenderStateEntry& entry : out)
        if (!cursor.u32_value(entry.id) || !cursor.u8_value(entry.kind) || !cursor.u32_value(entry.value) ||
            !cursor.u32_value(entry.extra))
            return false;
    return true;
}

// Reads a counted table of rows of Words 32-bit values; make converts each row and can refuse it,
// which fails the table. Rows may have more words than make uses, but all are consumed to keep the
// cursor in step.
template <u32 Words, class Row, class Make>
bool read_rows(Cursor& cursor, Array<Row>& out, Make make) {
    u32 n;
    if (!cursor.count(n, Words * 4) || n > max_view_slot)
        return false;
    out.resize(0);
    for (u32 i = 0; i < n; ++i) {
        u32 words[Words];
        // Can't fail, since count has already found room for all n rows.
        cursor.bytes(words, sizeof words);
        Row row;
        if (!make(words, row))
            return false;
        out.push_back(row);
    }
    return true;
}

bool read_stage(Cursor& cursor, StageRecord& stage, const char** error) {
    u32 size;
    if (!cursor.count(size, 1)) {
        *error = "stage bytecode runs past the record";
        return false;
    }
    // A stage of size 0 gets null bytecode, but its four tables are still read, as they follow in
    // the bytes.
    stage.bytecode = size ? cursor.here() : nullptr;
    stage.bytecode_size = size;
    cursor.skip(size);
    *error = "stage reflection row is malformed or its slot out of range";
    // The && chain reads the tables from left to right in their stored order and stops at the
    // first bad one.
    return read_rows<4>(cursor, stage.constant_buffers,
                        [](const u32* w, ConstantBufferReflection& r) {
                            r = {w[0], w[1], w[2]};
                            // Slot 13 with a size of 65536 passes; slot 14 is refused.
                            return w[2] < max_constant_buffer_slot && w[1] <= 65536;
                        }) &&
           read_rows<4>(cursor, stage.views,
                        [](const u32* w, ViewReflection& r) {
                            r = {w[0], w[1], w[2]};
                            return w[2] < max_view_slot;
                        }) &&
           read_rows<4>(cursor, stage.unordered_access,
                        [](const u32* w, UnorderedAccessReflection& r) {
                            r = {w[0], w[1]};
                            return w[1] < max_unordered_access_slot;
                        }) &&
           read_rows<3>(cursor, stage.samplers, [](const u32* w, SamplerReflection& r) {
               r = {w[0], w[1]};
               return w[1] < max_sampler_slot;
           });
}

}  // namespace

ProgramRecord::ProgramRecord(Allocator& allocator) : states(allocator), samplers(allocator), stages(allocator) {
    // All six stages must exist up front, because the parser fills them by index and out of order.
    stages.resize(6);
}

bool parse_program_records(const u8* data, u32 size, ParsedPrograms& out, const char** error) {
    out.resize(0);
    // Null data counts as empty, so reading the pass count fails instead of touching the pointer.
    Cursor cursor(data, data ? size : 0);
    u32 passes;
    if (!cursor.u32_value(passes) || passes > max_program_passes) {
        *error = "program records have no pass count or too many passes";
        return false;
    }
    out.resize(passes);
    for (ProgramRecord& pass : out) {
        u32 samplers;
        // 8 bytes is the least a named sampler can take: its name id and a state count of 0.
        // Longer state lists are checked when they are read.
        if (!read_states(cursor, pass.states) || !cursor.count(samplers, 8) || samplers > max_sampler_slot) {
            *error = "render or sampler states run past the record";
            out.resize(0);
            return false;
        }
        pass.samplers.resize(samplers);
        for (NamedSamplerStates& sampler : pass.samplers)
            if (!cursor.u32_value(sampler.name_id) || !read_states(cursor, sampler.states)) {
                *error = "sampler states run past the record";
                out.resize(0);
                return false;
            }
        for (u32 r = 0; r < 6; ++r)
            if (!read_stage(cursor, pass.stages[stage_of_record[r]], error)) {
                out.resize(0);
                return false;
            }
    }
    return true;
}

}  // namespace torven
