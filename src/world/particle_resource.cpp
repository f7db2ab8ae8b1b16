/*
 * Decodes raw particle blocks and checks them before use. ParticleResourceView::open walks the
 * systems in order: decode_system reads a header, then a SystemChecker walks the spawn and
 * simulate programs and the visualise program of each billboard, while running sums of memory and
 * work are held against the limits. The view keeps just the block pointer, its size and the work
 * total, so the accessors decode again on every call and rely on open having succeeded first. The
 * checker writes its messages straight into the view's error buffer.
 */
#include "world/particle_resource.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "world/particle_height_grid.h"
#include "world/particle_math.h"
#include "world/particle_operators.h"

namespace torven {
namespace {

using particle_detail::load_f32;
using particle_detail::load_u32;

// Cannot clash with a real channel offset: at most 16 channels of at most 16 bytes keep offsets
// below 256.
constexpr u32 no_channel = 0xffffffffu;

// What a record field must name.
enum class Field : u8 {
    float_channel,   // a channel start with 4-byte elements
    vector_channel,  // a channel start with 16-byte elements
    vector_or_none,  // a vector channel, or 0xffffffff
    float_channel_in_f32,  // a float channel offset stored as an integral f32
    vertex4,         // a vertex offset with 4 bytes after it
    vertex8,
    vertex12,
    system,          // a system index of the resource
};

// The offset counts from the byte after the kind word, because check_program passes op + 4 as the
// record.
struct FieldCheck {
    u32 offset;
    Field field;
};

// The checks for one operator kind; the first count entries of fields are used. Each offset must
// leave room for a 4-byte read inside the kind's record size, since that is as far as
// check_program has verified the block.
struct OpLayout {
    u8 count;
    FieldCheck fields[6];
};

// Spawn operators; kinds 0 and 7 (element sizes) are checked by hand.
const OpLayout spawn_layouts[particle_spawn_op_count] = {
    {0, {}},                                                // 0 zero
    {1, {{0, Field::float_channel}}},                       // 1 random float
    {1, {{0, Field::vector_channel}}},                      // 2 random cone
    {1, {{0, Field::vector_channel}}},                      // 3 random on sphere
    {1, {{0, Field::vector_channel}}},                      // 4 random point in box
    {1, {{0, Field::float_channel}}},                       // 5 random integer
    {1, {{0, Field::vector_channel}}},                      // 6 spawn vector
    {0, {}},                                                // 7 copy
    {1, {{0, Field::vector_channel}}},                      // 8 random vector in box
    {2, {{0, Field::vector_channel}, {4, Field::vector_channel}}},  // 9 random frame
    {1, {{0, Field::vector_channel}}},                      // 10 random direction
};

// Visualise operators; kinds 1, 3 and 4 are partly checked by hand.
const OpLayout visualise_layouts[particle_visualise_op_count] = {
    {2, {{0, Field::vector_channel}, {4, Field::vertex12}}},  // 0 copy vector
    {0, {}},                                                  // 1 constant component
    {1, {{4, Field::vertex4}}},                               // 2 constant
    {4, {{0, Field::float_channel}, {4, Field::float_channel}, {8, Field::float_channel}, {12, Field::vertex8}}},
    {3, {{0, Field::float_channel}, {4, Field::float_channel}, {248, Field::vertex4}}},  // 4 colour
    {2, {{0, Field::float_channel}, {4, Field::vertex4}}},     // 5 copy float
    {2, {{0, Field::vector_channel}, {4, Field::vertex4}}},    // 6 screen angle
    {2, {{0, Field::float_channel}, {4, Field::vertex4}}},     // 7 floor
    {2, {{0, Field::vector_channel}, {4, Field::vertex4}}},    // 8 depth fade
    {1, {{0, Field::vertex4}}},                                // 9 drop invisible
    {2, {{0, Field::vector_channel}, {4, Field::vertex8}}},    // 10 stretch by speed
    {3, {{0, Field::vector_channel}, {4, Field::vertex12}, {8, Field::vertex12}}},  // 11 align
    {2, {{0, Field::vector_channel}, {4, Field::vertex12}}},   // 12 normalised vector
};

// Rows are indexed by kind, so their order must match the record size table. Kinds 8 and 13 get
// further checks in check_special, which also adds up the operator state.
const OpLayout simulate_layouts[particle_simulate_op_count] = {
    {2, {{0, Field::float_channel}, {4, Field::float_channel}}},  // 0 age and kill
    {2, {{0, Field::vector_channel}, {4, Field::vector_channel}}},  // 1 integrate
    {4, {{0, Field::vector_channel}, {4, Field::vector_channel}, {8, Field::float_channel}, {12, Field::float_channel}}},
    {1, {{0, Field::vector_channel}}},  // 3 constant acceleration
    {1, {{0, Field::float_channel}}},   // 4 frame animation
    {4, {{0, Field::float_channel}, {4, Field::float_channel}, {8, Field::float_channel}, {12, Field::float_channel}}},
    {2, {{0, Field::vector_channel}, {4, Field::vector_channel}}},  // 6 ground bounce
    {4, {{0, Field::vector_channel}, {4, Field::float_channel_in_f32}, {12, Field::system}, {16, Field::vector_channel}}},
    {4, {{0, Field::vector_channel}, {4, Field::vector_channel}, {12, Field::system}, {16, Field::vector_channel}}},
    {3, {{0, Field::vector_channel}, {4, Field::float_channel}, {8, Field::float_channel}}},  // 9 turbulence
    {1, {{0, Field::vector_channel}}},  // 10 wrap to box
    {1, {{84, Field::system}}},         // 11 emit by rate
    {1, {{80, Field::system}}},         // 12 emit bursts
    {3, {{0, Field::vector_channel}, {4, Field::vector_channel}, {8, Field::float_channel}}},  // 13 grid collision
    {3, {{0, Field::float_channel}, {4, Field::float_channel}, {8, Field::vector_channel}}},   // 14 rest ageing
    {2, {{0, Field::vector_channel}, {4, Field::vector_channel}}},  // 15 debug trails
    {3, {{0, Field::vector_channel}, {4, Field::vector_or_none}, {8, Field::vector_or_none}}},  // 16 follow local
};

enum class Program : u8 { spawn, simulate, visualise };

// Checks one system block's channels, programs and visualisers.
class SystemChecker {
public:
    // Keeps a reference to the system and borrows the error buffer, so both must outlive the
    // checker. Use a fresh one per system, as trail_ops_ adds up over every program it checks.
    SystemChecker(const ParticleSystemView& system, u32 system_count, char* error, u32 error_size)
        : system_(system), system_count_(system_count), error_(error), error_size_(error_size) {}

    // Walks the records from the start, since a record's length is known only from its kind. Spawn
    // and simulate callers pass a vertex stride of 0, which is fine because their layouts hold no
    // vertex fields. state_used is a running sum that the caller must reset before the simulate
    // program.
    bool check_program(const ParticleProgram& program, Program which, u32 vertex_stride, u32& state_used) {
        const u8* op = program.begin;
        const u8* end = program.begin + program.size;
        for (u32 i = 0; i < program.count; ++i) {
            // Compares the bytes left instead of forming op + 4, which could point beyond the
            // block. This must come before the kind word is read.
            if (end - op < 4)
                return fail("operator %u of a program runs past its system block", i);
            const u32 kind = load_u32(op);
            const u32* sizes = which == Program::spawn      ? particle_spawn_record_sizes
                               : which == Program::simulate ? particle_simulate_record_sizes
                                                            : particle_visualise_record_sizes;
            const u32 kinds = which == Program::spawn      ? particle_spawn_op_count
                              : which == Program::simulate ? particle_simulate_op_count
                                                           : particle_visualise_op_count;
            // Must precede any use of sizes[kind] or the layout tables, which have exactly kinds
            // entries.
            if (kind >= kinds)
                return fail("operator %u has unknown kind %u", i, kind);
            // The whole record must fit before its fields are read below. The sum is taken in 64
            // bits so that it cannot wrap.
            if (static_cast<u64>(end - op) < 4ull + sizes[kind])
                return fail("operator %u (kind %u) runs past its system block", i, kind);
            const u8* record = op + 4;
            const OpLayout& layout = which == Program::spawn      ? spawn_layouts[kind]
                                     : which == Program::simulate ? simulate_layouts[kind]
                                                                  : visualise_layouts[kind];
            for (u32 f = 0; f < layout.count; ++f)
                if (!check_field(record, layout.fields[f], vertex_stride, kind))
                    return false;
            if (!check_special(record, which, kind, vertex_stride, state_used))
                return false;
            op += 4 + sizes[kind];
        }
        return true;
    }

    // Trail-by-distance operators among the programs checked.
    u32 trail_ops() const { return trail_ops_; }

private:
    // Formats the reason into the borrowed buffer, cut to its size, and gives false so that a
    // check can end with return fail(...).
    template <class... Args>
    bool fail(const char* format, Args... args) {
        // Without arguments the text goes through "%s", so a percent sign in it is printed and not
        // taken as a conversion.
        if constexpr (sizeof...(Args) == 0)
            std::snprintf(error_, error_size_, "%s", format);
        else
            std::snprintf(error_, error_size_, format, args...);
        return false;
    }

    // The size of the channel starting at ch, or 0 when no channel starts there.
    u32 channel_size_at(u32 ch) const {
        // Only an exact start matches, so an offset into the middle of a channel gives 0. Entries
        // past channel_count are left out because decode_system fills their offsets with the
        // stride. A real size is never 0, so 0 clearly means no channel.
        for (u32 k = 0; k < system_.channel_count; ++k)
            if (system_.channel_offsets[k] == ch)
                return system_.channel_sizes[k];
        return 0;
    }

    // The size must match exactly. With channel sizes 16, 4, 16 the starts are 0, 16 and 20:
    // offset 16 passes as a float channel, offset 20 as a vector channel, and offset 4 fails as
    // either.
    bool check_channel(u32 ch, u32 size, u32 kind) {
        if (channel_size_at(ch) != size)
            return fail("operator kind %u names channel offset %u, which is no %u-byte channel", kind, ch, size);
        return true;
    }

    // The sum is widened to 64 bits, or an offset near 0xffffffff would wrap to a small number and
    // pass. With stride 36, 8 bytes at offset 28 end exactly at 36 and pass; at offset 32 they
    // fail.
    bool check_vertex(u32 vo, u32 width, u32 stride, u32 kind) {
        if (static_cast<u64>(vo) + width > stride)
            return fail("operator kind %u writes vertex bytes %u..%u past the stride %u", kind, vo, vo + width, stride);
        return true;
    }

    bool check_field(const u8* record, const FieldCheck& check, u32 vertex_stride, u32 kind) {
        const u32 value = load_u32(record + check.offset);
        switch (check.field) {
        case Field::float_channel: return check_channel(value, 4, kind);
        case Field::vector_channel: return check_channel(value, 16, kind);
        case Field::vector_or_none: return value == no_channel || check_channel(value, 16, kind);
        case Field::float_channel_in_f32: {
            const f32 f = load_f32(record + check.offset);
            // Written as a negated range so that NaN fails too. The bounds also protect the cast
            // below, because converting a float outside the u32 range is undefined.
            if (!(f >= 0.0f && f < 4294967296.0f))
                return fail("operator kind %u holds a channel offset out of range", kind);
            return check_channel(static_cast<u32>(f), 4, kind);
        }
        case Field::vertex4: return check_vertex(value, 4, vertex_stride, kind);
        case Field::vertex8: return check_vertex(value, 8, vertex_stride, kind);
        case Field::vertex12: return check_vertex(value, 12, vertex_stride, kind);
        case Field::system:
            // Compared with the count for the whole resource, so an operator may target its own
            // system or one later in the block that has not been decoded yet.
            if (value >= system_count_)
                return fail("operator kind %u targets system %u of %u", kind, value, system_count_);
            return true;
        }
        return true;
    }

    // Unlike check_channel, this accepts fewer bytes than the channel holds: 12 bytes of a 16-byte
    // channel pass, while 20 bytes or 0 bytes fail.
    bool check_sized_channel(u32 ch, u32 size, u32 kind) {
        const u32 channel = channel_size_at(ch);
        if (channel == 0 || size == 0 || size > channel)
            return fail("operator kind %u touches %u bytes of channel offset %u", kind, size, ch);
        return true;
    }

    // Covers what the layout tables cannot express: sizes held in the record, conditional fields,
    // float ranges and state. Spawn and visualise programs return early, so state_used grows only
    // for simulate operators.
    bool check_special(const u8* record, Program which, u32 kind, u32 vertex_stride, u32& state_used) {
        if (which == Program::spawn) {
            if (kind == 0)
                return check_sized_channel(load_u32(record), load_u32(record + 4), kind);
            // One size word at 8 serves both channels, so each must be at least that large. The &&
            // stops at the first failure and so keeps its message.
            if (kind == 7)
                return check_sized_channel(load_u32(record), load_u32(record + 8), kind) &&
                       check_sized_channel(load_u32(record + 4), load_u32(record + 8), kind);
            return true;
        }
        if (which == Program::visualise) {
            if (kind == 1) {
                // Widened before the multiplication, because an index of 0x40000000 times 4 would
                // wrap to 0 in 32 bits. Offset 12 with index 2 gives 12 + 8 = 20, so the stride
                // must be at least 24.
                const u64 at = static_cast<u64>(load_u32(record + 4)) + 4ull * load_u32(record + 8);
                if (at + 4 > vertex_stride)
                    return fail("operator kind 1 writes past the vertex stride %u", vertex_stride);
            }
            // The channel word at 256 is checked only when the byte at 252 is nonzero; otherwise
            // its value does not matter here.
            if (kind == 4 && record[252] != 0)
                return check_channel(load_u32(record + 256), 4, kind);
            return true;
        }
        // Simulate: operators that guard a loop or own state.
        if (kind == 8) {
            // Counted apart from the ordinary steps because the events such an operator may append
            // have a fixed limit that does not depend on the capacity. open charges for them once
            // the system's programs are checked.
            ++trail_ops_;
            const f32 density = load_f32(record + 8);
            // The negated test refuses zero, negative values and NaN; isfinite refuses infinity.
            if (!(density > 0.0f && std::isfinite(density)))
                return fail("trail by distance needs a positive density");
        }
        u32 state = particle_simulate_state_size(kind, record);
        if (kind == 13) {
            const u32 n = load_u32(record + 28);
            const f32 extent = load_f32(record + 24);
            // The height grid's state depends on the resolution in the record, so it is worked out
            // here and replaces the value from above. A size of 0 is refused like a bad
            // resolution.
            const u32 grid = ParticleHeightGrid::size_for(n);
            if (n < 2 || n > particle_max_grid_resolution || grid == 0)
                return fail("height grid resolution %u is out of range", n);
            if (!(extent > 0.0f && std::isfinite(extent)))
                return fail("height grid extent must be positive");
            state = 4 + grid;
        }
        // The operators' state areas lie one after another in program order, so the running sum
        // must stay within state_size. Needs of 4 and 20 bytes fill a state_size of 24 exactly and
        // pass; one more stateful operator would fail. Spare bytes are allowed.
        if (static_cast<u64>(state_used) + state > system_.state_size)
            return fail("operator kind %u needs state bytes %u..%u; the system has %u", kind, state_used,
                        state_used + state, system_.state_size);
        state_used += state;
        return true;
    }

    const ParticleSystemView& system_;
    u32 system_count_;
    char* error_;
    u32 error_size_;
    u32 trail_ops_ = 0;
};

// Decodes the system block at block (of block_size bytes available) without
// checking its programs; false with a reason when the header is unusable.
bool decode_system(const u8* block, u32 available, ParticleSystemView& out, const char*& reason) {
    // Must come first: the header reads below reach up to byte 123.
    if (available < particle_system_header_size) {
        reason = "a system block is cut short";
        return false;
    }
    out.block = block;
    out.block_size = load_u32(block + 120);
    // The minimum of one header guarantees that a walk over the systems moves forward. The
    // multiple of 4 keeps the next system aligned, given an aligned resource whose first system
    // starts at byte 8.
    if (out.block_size < particle_system_header_size || out.block_size > available || out.block_size % 4 != 0) {
        reason = "a system block size is out of range";
        return false;
    }
    out.capacity = load_u32(block);
    out.channel_count = load_u32(block + 4);
    out.stride = load_u32(block + 8);
    // The count later bounds loops over the 16-entry channel arrays, so a larger one would read
    // past them.
    if (out.channel_count > particle_max_channels) {
        reason = "a system has more than 16 channels";
        return false;
    }
    std::memcpy(out.channel_sizes, block + 12, particle_max_channels);
    u32 offset = 0;
    // Runs over all 16 entries so that none stays unset. Sizes 16, 4, 16 give offsets 0, 16, 20,
    // and the unused entries all get 36, the end of the last channel.
    for (u32 k = 0; k < particle_max_channels; ++k) {
        out.channel_offsets[k] = offset;
        if (k >= out.channel_count)
            continue;
        const u32 size = out.channel_sizes[k];
        if (size == 0 || size > 16 || size % 4 != 0) {
            reason = "a channel size is not 4, 8, 12 or 16";
            return false;
        }
        offset += size;
    }
    // Equality means that every channel lies inside its particle's stride, so the later memory
    // sums, which use the stride, cover all the channels.
    if (offset != out.stride) {
        reason = "a particle stride differs from the sum of its channel sizes";
        return false;
    }
    // Copied rather than read in place, because the block promises only 4-byte alignment.
    std::memcpy(&out.local_pose, block + 28, sizeof(Matrix4x4));
    out.state_size = load_u32(block + 108);
    if (out.state_size % 4 != 0) {
        reason = "an operator state size is not a multiple of 4";
        return false;
    }
    // Computed in 64 bits, as stride times capacity can exceed 32. Stride 36, capacity 1000 and 24
    // state bytes give 32 + 36000 + 24 = 36056. The capacity needs its own limit because with a
    // stride of 0 the sum no longer depends on it.
    const u64 bytes = 32ull + static_cast<u64>(out.stride) * out.capacity + out.state_size;
    if (bytes > particle_max_system_bytes || out.capacity > particle_max_capacity) {
        reason = "a system asks for too much memory";
        return false;
    }
    // Reads one count and offset pair. An empty program ignores its offset and gets a valid
    // pointer with size 0. Otherwise size is the distance to the end of the block, an upper bound;
    // the real end is found only by walking the records.
    const auto range = [&](u32 count_at, u32 offset_at, ParticleProgram& program) {
        program.count = load_u32(block + count_at);
        const u32 start = load_u32(block + offset_at);
        if (program.count == 0) {
            program.begin = block + particle_system_header_size;
            program.size = 0;
            return true;
        }
        if (start < particle_system_header_size || start >= out.block_size || start % 4 != 0)
            return false;
        program.begin = block + start;
        program.size = out.block_size - start;
        return true;
    };
    ParticleProgram visualisers{};
    // The visualiser list goes through the same check, but only its count and start are kept;
    // callers take the end from block + block_size.
    if (!range(92, 96, out.spawn) || !range(100, 104, out.simulate) || !range(112, 116, visualisers)) {
        reason = "a program offset lies outside its system block";
        return false;
    }
    out.visualiser_count = visualisers.count;
    out.visualisers = visualisers.begin;
    // Left at 0 because the entries are not walked here; ParticleResourceView::system does the
    // counting.
    out.billboard_count = 0;
    return true;
}

// The entry at *entry (advanced past it) within [.., end).
bool decode_visualiser(const u8*& entry, const u8* end, ParticleVisualiserView& out) {
    // Call this on the entries in order, as each call moves entry on to the next. After a failure
    // entry may already have moved past the kind word, so the walk must stop.
    if (end - entry < 4)
        return false;
    out.kind = load_u32(entry);
    out.description = nullptr;
    out.program = ParticleProgram{entry, 0, 0};
    entry += 4;
    // Any other kind takes up just its 4-byte kind word and leaves with a null description and an
    // empty program.
    if (out.kind != particle_visualiser_billboard)
        return true;
    if (end - entry < static_cast<i64>(billboard_description_size))
        return false;
    // Points into the block without copying, so it is valid only as long as the block is.
    // Alignment holds because the list starts on a multiple of 4 and entries are 4 or 232 bytes
    // long.
    out.description = reinterpret_cast<const BillboardDescription*>(entry);
    const u32 count = out.description->visualise_count;
    const u32 start = out.description->visualise_offset;
    if (count == 0) {
        out.program = ParticleProgram{entry, 0, 0};
    } else {
        // The offset counts from the description, not from the system block, and must leave the
        // start of the list before the block's end.
        if (start % 4 != 0 || start >= static_cast<u64>(end - entry))
            return false;
        out.program = ParticleProgram{entry + start, count, static_cast<u32>(end - (entry + start))};
    }
    // Steps over the description only, so the next entry starts 4 + 228 = 232 bytes after this
    // one's kind word, wherever the operator list lies.
    entry += billboard_description_size;
    return true;
}

}  // namespace

// The 18 formats form two runs of nine with the same sizes, so format 9 gives 4 like format 0 and
// format 17 gives 8 like format 8. open relies on 0 to refuse an unknown format.
u32 particle_vertex_format_size(u32 format) {
    static constexpr u32 sizes[9] = {4, 8, 12, 16, 4, 2, 4, 6, 8};
    return format < 18 ? sizes[format % 9] : 0;
}

// Clamps the count so that even an unchecked description cannot lead past the elements array.
// Sizes are added only for elements before the match: a 12-byte element followed by the position
// gives 12.
i32 billboard_position_offset(const BillboardDescription& description) {
    u32 offset = 0;
    const u32 count = description.element_count < particle_max_vertex_elements ? description.element_count
                                                                              : particle_max_vertex_elements;
    for (u32 e = 0; e < count; ++e) {
        if (description.elements[e].semantic == particle_semantic_position)
            return static_cast<i32>(offset);
        offset += particle_vertex_format_size(description.elements[e].format);
    }
    return -1;
}

// Closes the view and sets the error. The checker has often written its message into error_text_
// already, and printing a buffer onto itself is undefined, so that copy is skipped.
bool ParticleResourceView::fail(const char* text) {
    if (text != error_text_)
        std::snprintf(error_text_, sizeof error_text_, "%s", text);
    error_ = error_text_;
    block_ = nullptr;
    return false;
}

// Clears the old block first, so a failed call leaves the view closed even if it was open before.
bool ParticleResourceView::open(const void* data, u32 size) {
    block_ = nullptr;
    size_ = 0;
    const u8* block = static_cast<const u8*>(data);
    if (!block || size < 8)
        return fail("the block is shorter than its 8-byte header");
    // Descriptions are later read in place as structs of 32-bit fields, which needs this
    // alignment.
    if (reinterpret_cast<std::uintptr_t>(block) % 4 != 0)
        return fail("the block is not 4-byte aligned");
    const f32 duration = load_f32(block);
    // The negated comparison also refuses NaN.
    if (!(duration >= 0.0f))
        return fail("the duration is negative or not a number");
    const u32 systems = load_u32(block + 4);
    if (systems > particle_max_systems)
        return fail("the block has too many systems");

    // Never passes size, because decode_system holds each block size to the bytes left; size -
    // offset therefore cannot wrap. If the count promises more systems than there are bytes, the
    // remainder is 0 and the decode fails.
    u32 offset = 8;
    u64 effect_bytes = 0;
    u64 update_work = 0;
    for (u32 s = 0; s < systems; ++s) {
        ParticleSystemView system;
        const char* reason = nullptr;
        if (!decode_system(block + offset, size - offset, system, reason))
            return fail(reason);
        effect_bytes += 32ull + static_cast<u64>(system.stride) * system.capacity + system.state_size;
        if (effect_bytes > particle_max_effect_bytes)
            return fail("the systems together ask for too much memory");
        SystemChecker checker(system, systems, error_text_, sizeof error_text_);
        u32 state_used = 0;
        if (!checker.check_program(system.spawn, Program::spawn, 0, state_used))
            return fail(error_text_);
        // Only the simulate program owns state, so its sum starts from 0.
        state_used = 0;
        if (!checker.check_program(system.simulate, Program::simulate, 0, state_used))
            return fail(error_text_);
        u64 steps_per_particle = static_cast<u64>(system.spawn.count) + system.simulate.count;
        const u8* entry = system.visualisers;
        const u8* end = system.block + system.block_size;
        for (u32 v = 0; v < system.visualiser_count; ++v) {
            ParticleVisualiserView visualiser;
            if (!decode_visualiser(entry, end, visualiser))
                return fail("a visualiser entry lies outside its system block");
            if (!visualiser.description)
                continue;
            steps_per_particle += visualiser.program.count + 1ull;
            const BillboardDescription& d = *visualiser.description;
            // Must come before the loop, which indexes the fixed elements array.
            if (d.element_count > particle_max_vertex_elements)
                return fail("a billboard has more than 10 vertex elements");
            u32 stride = 0;
            for (u32 e = 0; e < d.element_count; ++e) {
                const u32 bytes = particle_vertex_format_size(d.elements[e].format);
                if (bytes == 0 || d.elements[e].semantic > particle_semantic_blend_weights)
                    return fail("a billboard vertex element has an unknown format or semantic");
                stride += bytes;
            }
            // Must come before the visualise program is checked, since that check trusts
            // vertex_stride as the bound for every vertex write. A billboard without elements has
            // stride 0 and is refused.
            if (stride != d.vertex_stride || stride == 0 || stride > particle_max_vertex_stride)
                return fail("a billboard's vertex stride differs from the sum of its element sizes");
            if (static_cast<u64>(stride) * system.capacity > particle_max_system_bytes)
                return fail("a billboard's vertices ask for too much memory");
            if (!checker.check_program(visualiser.program, Program::visualise, d.vertex_stride, state_used))
                return fail(error_text_);
        }
        // For capacity 1000 with 3 spawn operators, 5 simulate operators and one billboard of 4
        // operators, the steps are 3 + 5 + 4 + 1 = 13, so 13000 in all. One trail operator adds
        // 16384 and makes 29384.
        update_work += system.capacity * steps_per_particle +
                       static_cast<u64>(checker.trail_ops()) * particle_max_trail_events;
        if (update_work > particle_max_update_work) {
            std::snprintf(error_text_, sizeof error_text_,
                          "the systems ask for more than %llu particle-operator steps per update",
                          static_cast<unsigned long long>(particle_max_update_work));
            return fail(error_text_);
        }
        offset += system.block_size;
    }
    // Set only after every system has passed, so a non-null block_ means the whole walk succeeded.
    // The accessors depend on this.
    block_ = block;
    size_ = size;
    update_work_ = update_work;
    error_ = "";
    return true;
}

bool validate_particles_resource(const void* block, u32 size, char* why, u32 why_size) {
    ParticleResourceView view;
    if (view.open(block, size))
        return true;
    // The error text lives inside the local view, so it has to be copied out before the view is
    // destroyed.
    std::snprintf(why, why_size, "%s", view.error());
    return false;
}

f32 ParticleResourceView::duration() const { return block_ ? load_f32(block_) : 0.0f; }

u32 ParticleResourceView::system_count() const { return block_ ? load_u32(block_ + 4) : 0; }

bool ParticleResourceView::system(u32 index, ParticleSystemView& out) const {
    if (!block_ || index >= system_count())
        return false;
    u32 offset = 8;
    // Hops from block to block by the size word at 120. The hops need no bounds check because open
    // has walked the same sizes.
    for (u32 s = 0; s < index; ++s)
        offset += load_u32(block_ + offset + 120);
    const char* reason = nullptr;
    if (!decode_system(block_ + offset, size_ - offset, out, reason))
        return false;
    const u8* entry = out.visualisers;
    const u8* end = out.block + out.block_size;
    // Walks the entries just to fill in billboard_count, which decode_system leaves at 0.
    for (u32 v = 0; v < out.visualiser_count; ++v) {
        ParticleVisualiserView visualiser;
        if (!decode_visualiser(entry, end, visualiser))
            return false;
        if (visualiser.description)
            ++out.billboard_count;
    }
    return true;
}

bool ParticleResourceView::visualiser(const ParticleSystemView& system, u32 index, ParticleVisualiserView& out) const {
    if (!block_ || index >= system.visualiser_count)
        return false;
    const u8* entry = system.visualisers;
    const u8* end = system.block + system.block_size;
    // Entries differ in length, so the walk starts at the first and overwrites out until it holds
    // the wanted one. The system must have been filled in by this view.
    for (u32 v = 0; v <= index; ++v)
        if (!decode_visualiser(entry, end, out))
            return false;
    return true;
}

bool ParticleResourceView::material_keys_present(const u32* keys, u32 count) {
    if (!block_)
        return false;
    for (u32 s = 0; s < system_count(); ++s) {
        ParticleSystemView system;
        // The results here and below are not tested, because open has already decoded the same
        // system and entries.
        this->system(s, system);
        for (u32 v = 0; v < system.visualiser_count; ++v) {
            ParticleVisualiserView entry;
            visualiser(system, v, entry);
            if (!entry.description || entry.description->material_key == 0)
                continue;
            const u32 key = entry.description->material_key;
            u32 lo = 0, hi = count;
            // Finds the first key not less than the wanted one, which needs ascending order. In
            // {10, 20, 30}, key 20 ends at index 1 and matches; key 25 ends at index 2, where 30
            // differs, so it is reported.
            while (lo < hi) {
                const u32 mid = (lo + hi) / 2;
                if (keys[mid] < key)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            // lo == count is tested first, so a key above all others, or an empty table, never
            // reads past the array.
            if (lo == count || keys[lo] != key) {
                // Sets the error without calling fail, so the view stays open after an absent key.
                std::snprintf(error_text_, sizeof error_text_, "material key 0x%08x is not in the material table", key);
                error_ = error_text_;
                return false;
            }
        }
    }
    return true;
}

}  // namespace torven
