/*
 * Turns the bytes of a compiled shader library into linked tables and computes the sort keys of
 * its passes. Templates, selectors and device data are walked in that order through one Cursor,
 * while table positions are noted as indices and byte offsets. place_tables then turns these into
 * pointers, once no table will grow again. A fault in either phase leaves its reason in a
 * thread-local, which read_shader_library hands to the stream before it destroys the partly built
 * library. Pass keys start at zero and are filled later, one layer slot per configuration; binding
 * relies on that zeroing.
 */
#include "render/shader_library.h"

#include <cstring>

#include "foundation/config/value_blob.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/io/stream_reader.h"
#include "render/layer_config.h"

namespace torven {

namespace {

// Bounds that keep a malformed library from asking for absurd memory: a
// variable block holds at most 16 constant buffers' worth of data, and so
// does one constant buffer. A buffer past what devices bind
// (max_constant_buffer_bytes) is read: the shader manager leaves out its
// template alone, by name, rather than the whole library.
constexpr u32 max_variable_block_size = 1u << 20;
constexpr u32 max_constant_buffer_size = max_variable_block_size;
constexpr u32 condition_alignment = 8;

// A read position in the library's bytes; every take checks what is left.
class Cursor {
public:
    // Borrows the bytes: they must outlive the cursor, and pointers taken through at() stay good
    // only as long as the bytes do.
    Cursor(const u8* data, u32 size) : data_(data), size_(size) {}

    bool word(u32& out) { return take(&out, 4); }
    bool take(void* out, u32 n) {
        // position_ never exceeds size_, so the subtraction cannot wrap, whereas position_ + n
        // could. A failed take moves nothing and leaves out untouched.
        if (n > size_ - position_)
            return fail();
        // Copied rather than read through a cast, since a word can start at any byte: program rows
        // of 13 bytes and conditions of any length come before other words.
        std::memcpy(out, data_ + position_, n);
        position_ += n;
        return true;
    }
    // A count of elements at least element_size bytes each that fit in
    // what is left.
    bool count(u32& out, u32 element_size) {
        // The product is taken in 64 bits: 0x20000000 elements of 8 bytes would come to 0 in 32
        // bits and pass. Success means that a skip over out * element_size bytes directly
        // afterwards cannot fail, which is why several callers ignore the result of that skip.
        return word(out) && (static_cast<u64>(out) * element_size <= size_ - position_ || fail());
    }
    bool skip(u64 n) {
        if (n > size_ - position_)
            return fail();
        // The narrowing loses nothing, as n is by now at most size_ - position_.
        position_ += static_cast<u32>(n);
        return true;
    }
    u32 position() const { return position_; }
    // Does no check of its own; callers pass a position they got from position(), or one just past
    // a count word already read.
    const u8* at(u32 position) const { return data_ + position; }
    bool failed() const { return failed_; }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    const u8* data_;
    u32 size_;
    u32 position_ = 0;
    bool failed_ = false;
};

// Where a template's tables start in the library's tables; pointers are set
// once every table has its final size.
struct TemplatePlacement {
    u32 first_buffer;
    u32 first_pass;
};
struct BufferPlacement {
    u32 variables;  // byte position of the first variable record
};
struct ChoicePlacement {
    u32 first_alternative;
};
struct ConditionPlacement {
    u32 source;  // byte position in the library's bytes
    u32 target;  // byte offset in the conditions block
};

// The first fault the read of the current library met on this thread; the
// read hands it to its stream, whose failure the loader logs.
thread_local const char* read_fault = nullptr;

bool fail(const char* why) {
    // Only the first reason is kept, so a caller that fails in turn cannot replace the more exact
    // message from deeper down.
    if (!read_fault)
        read_fault = why;
    return false;
}

// Every offset of a template against its variable block and every variable
// against its buffer.
bool check_template(const ShaderTemplateRecord& record, const ConstantBufferRecord* buffers) {
    if (record.variable_block_size > max_variable_block_size)
        return fail("variable block too large");
    if (record.pass_count > max_shader_passes)
        return fail("too many passes");
    // Widened so that the sums below are made in 64 bits; a value near 0xFFFFFFFF plus 16 would
    // otherwise wrap and look small.
    const u64 block = record.variable_block_size;
    u32 buffer = 0;
    for (u32 r = 0; r < record.resource_count; ++r) {
        ShaderResourceEntry entry;
        std::memcpy(&entry, &record.resources[r], sizeof entry);
        const bool constant_buffer =
            entry.kind == shader_resource_object_buffer || entry.kind == shader_resource_shared_buffer;
        // Kinds 0 and 1 need 16 bytes at their value offset, any other kind 8. In a 64-byte block
        // a constant buffer may thus be bound at offset 48 at the latest, another resource at 56.
        const u32 needed = constant_buffer ? constant_buffer_binding_size : resource_value_size;
        if (static_cast<u64>(entry.value) + needed > block)
            return fail("resource value past the variable block");
        if (!constant_buffer)
            continue;
        // Records pair with constant-buffer resources by order alone, so the index is checked
        // before each use; otherwise the walk would run into the next template's records.
        if (buffer >= record.constant_buffer_count)
            return fail("fewer constant-buffer records than constant-buffer resources");
        const ConstantBufferRecord& cb = buffers[buffer++];
        if (cb.size > max_constant_buffer_size)
            return fail("constant buffer too large");
        // Only a per-object buffer keeps its data in the variable block. For a shared buffer the
        // offset is not tested, just the size and the variables.
        if (entry.kind == shader_resource_object_buffer && static_cast<u64>(cb.offset) + cb.size > block)
            return fail("constant buffer past the variable block");
        for (u32 v = 0; v < cb.variable_count; ++v) {
            ShaderVariableRecord variable;
            std::memcpy(&variable, &cb.variables[v], sizeof variable);
            if (variable.type >= shader_variable_type_count)
                return fail("unknown variable type");
            // The type was checked first because an unknown one has size 0 and would pass here. A
            // 4x4 matrix with count 2 at offset 128 needs 128 + 128 = 256 bytes of buffer.
            if (static_cast<u64>(variable.offset) + shader_variable_size(variable) > cb.size)
                return fail("variable past its constant buffer");
        }
    }
    if (buffer != record.constant_buffer_count)
        return fail("more constant-buffer records than constant-buffer resources");
    return true;
}

// Appends the records of all templates to shared tables and notes where each template's part
// begins. Pointers into the file's bytes can be set at once, since that block does not move;
// pointers into the growing tables must wait for place_tables.
bool read_templates(Cursor& in, ShaderLibrary& library, Array<TemplatePlacement>& placements,
                    Array<BufferPlacement>& buffer_placements) {
    u32 count;
    // A template is at least six words.
    if (!in.count(count, 24))
        return fail("template count past the data");
    library.templates.reserve(count);
    placements.reserve(count);
    for (u32 t = 0; t < count; ++t) {
        ShaderTemplateRecord record{};
        // Taken before this template adds anything, so the two sizes are the indices of its first
        // buffer and first pass. If earlier templates added 3 buffers and 2 passes, the placement
        // is {3, 2}.
        TemplatePlacement placement{library.constant_buffers.size(), library.pass_keys.size()};
        u32 position = 0;
        if (!in.word(record.name) || !in.word(record.variable_block_size))
            return fail("template cut short");
        // Remembers where the count word lies: resource_list must point at the count itself, and
        // resources 4 bytes further, at the first row.
        position = in.position();
        if (!in.count(record.resource_count, sizeof(ShaderResourceEntry)))
            return fail("resource count past the data");
        record.resource_list = reinterpret_cast<const u32*>(in.at(position));
        record.resources = reinterpret_cast<const ShaderResourceEntry*>(in.at(position + 4));
        in.skip(static_cast<u64>(record.resource_count) * sizeof(ShaderResourceEntry));
        // A constant-buffer record is at least three words.
        if (!in.count(record.constant_buffer_count, 12))
            return fail("constant-buffer count past the data");
        for (u32 b = 0; b < record.constant_buffer_count; ++b) {
            ConstantBufferRecord cb{};
            if (!in.count(cb.variable_count, sizeof(ShaderVariableRecord)))
                return fail("variable count past the data");
            // One placement is pushed per constant-buffer record, so both arrays share an index.
            // It marks the first variable, just after the count; size and offset follow the
            // variables in the file.
            buffer_placements.push_back(BufferPlacement{in.position()});
            in.skip(static_cast<u64>(cb.variable_count) * sizeof(ShaderVariableRecord));
            if (!in.word(cb.size) || !in.word(cb.offset))
                return fail("constant-buffer record cut short");
            library.constant_buffers.push_back(cb);
        }
        position = in.position();
        if (!in.count(record.pass_count, 4))
            return fail("pass count past the data");
        // Skips the count word, since pass_layers points at the layer names alone.
        record.pass_layers = reinterpret_cast<const u32*>(in.at(position + 4));
        in.skip(static_cast<u64>(record.pass_count) * 4);
        if (!in.word(record.pass_in_key))
            return fail("template cut short");
        // Tested before the key table grows, so that a large count in the file cannot enlarge it
        // by more than seven entries per template.
        if (record.pass_count > max_shader_passes)
            return fail("too many passes");
        library.pass_keys.resize(library.pass_keys.size() + record.pass_count);
        library.templates.push_back(record);
        placements.push_back(placement);
    }
    return true;
}

// Flattens the selector, choice and alternative tree into three tables in file order.
// first_choices gets one index per selector and choice_placements one per choice; conditions gets
// an entry only for an alternative that has a condition.
bool read_selectors(Cursor& in, ShaderLibrary& library, Array<u32>& first_choices,
                    Array<ChoicePlacement>& choice_placements, Array<ConditionPlacement>& conditions,
                    u32& conditions_size) {
    u32 count;
    // A selector is at least two words, a choice two, an alternative two.
    if (!in.count(count, 8))
        return fail("selector count past the data");
    library.selectors.reserve(count);
    for (u32 s = 0; s < count; ++s) {
        ShaderSelectorRecord selector{};
        if (!in.word(selector.name) || !in.count(selector.choice_count, 8))
            return fail("selector cut short");
        first_choices.push_back(library.choices.size());
        for (u32 c = 0; c < selector.choice_count; ++c) {
            ShaderSelectorChoice choice{};
            if (!in.word(choice.context) || !in.count(choice.alternative_count, 8))
                return fail("selector choice cut short");
            choice_placements.push_back(ChoicePlacement{library.alternatives.size()});
            for (u32 a = 0; a < choice.alternative_count; ++a) {
                ShaderSelectorAlternative alternative{};
                if (!in.word(alternative.template_name) || !in.count(alternative.condition_size, 1))
                    return fail("selector alternative cut short");
                if (alternative.condition_size > 0) {
                    // Rounds up to the next multiple of 8: after a first condition of 13 bytes the
                    // next starts at (13 + 7) & ~7 = 16. The mask works because the alignment is a
                    // power of two.
                    conditions_size = (conditions_size + condition_alignment - 1) & ~(condition_alignment - 1);
                    // Only positions are noted here; the bytes are copied once the total size is
                    // known and the block can be allocated in one piece.
                    conditions.push_back(ConditionPlacement{in.position(), conditions_size});
                    if (alternative.condition_size > 0xFFFFFFFFu - conditions_size)
                        return fail("selector conditions too large");
                    conditions_size += alternative.condition_size;
                    in.skip(alternative.condition_size);
                }
                library.alternatives.push_back(alternative);
            }
            library.choices.push_back(choice);
        }
        library.selectors.push_back(selector);
    }
    return true;
}

// Walks one program record without interpreting it: the device reads it.
bool skip_program(Cursor& in) {
    u32 n;
    // A count of 13-byte rows. Three rows move the cursor by 39 bytes, so nothing after them can
    // be assumed to be word aligned.
    if (!in.count(n, 13) || !in.skip(static_cast<u64>(n) * 13))
        return false;
    u32 samplers;
    // Each sampler takes at least 8 bytes, its name and a row count; its own 13-byte rows follow.
    if (!in.count(samplers, 8))
        return false;
    for (u32 s = 0; s < samplers; ++s) {
        u32 name;
        if (!in.word(name) || !in.count(n, 13) || !in.skip(static_cast<u64>(n) * 13))
            return false;
    }
    // Six stages are present in every record, even when empty: one run of bytes, three tables of
    // 16-byte rows and one of 12-byte rows. An empty stage is therefore five zero counts, 20
    // bytes.
    for (u32 stage = 0; stage < 6; ++stage) {
        if (!in.count(n, 1) || !in.skip(n))
            return false;
        for (u32 table = 0; table < 3; ++table)
            if (!in.count(n, 16) || !in.skip(static_cast<u64>(n) * 16))
                return false;
        if (!in.count(n, 12) || !in.skip(static_cast<u64>(n) * 12))
            return false;
    }
    return true;
}

bool read_device_data(Cursor& in, ShaderLibrary& library) {
    u32 count;
    // Entries match templates by index alone, so a differing count would leave templates without
    // data or tie data to the wrong one.
    if (!in.count(count, 4) || count != library.templates.size())
        return fail("device data does not have one entry per template");
    library.device_data.entries.reserve(count);
    for (u32 e = 0; e < count; ++e) {
        // Taken before the program count is read, so the entry's data starts at that count and its
        // size includes it: an entry without programs is 4 bytes long.
        const u32 start = in.position();
        ShaderDeviceDataEntry entry{in.at(start), 0, 0};
        // A program record is at least 2 + 6 x 5 words.
        if (!in.count(entry.program_count, 128))
            return fail("program count past the data");
        // Programs vary in length, so walking each one is the only way to find where the next
        // entry starts.
        for (u32 p = 0; p < entry.program_count; ++p)
            if (!skip_program(in))
                return fail("program record past the data");
        entry.size = in.position() - start;
        library.device_data.entries.push_back(entry);
    }
    return true;
}

// Gives every record its table pointers and copies the selector conditions
// into their aligned block.
bool place_tables(ShaderLibrary& library, const Array<TemplatePlacement>& placements,
                  const Array<BufferPlacement>& buffer_placements, const Array<u32>& first_choices,
                  const Array<ChoicePlacement>& choice_placements,
                  const Array<ConditionPlacement>& conditions, u32 conditions_size) {
    // Must come before the template loop, as check_template follows these variable pointers.
    for (u32 b = 0; b < library.constant_buffers.size(); ++b)
        library.constant_buffers[b].variables =
            reinterpret_cast<const ShaderVariableRecord*>(library.bytes + buffer_placements[b].variables);
    for (u32 t = 0; t < library.templates.size(); ++t) {
        ShaderTemplateRecord& record = library.templates[t];
        record.constant_buffers = library.constant_buffers.data() + placements[t].first_buffer;
        record.pass_keys = library.pass_keys.data() + placements[t].first_pass;
        if (!check_template(record, record.constant_buffers))
            return false;
    }
    // The key table was only resized so far; this gives each pass a defined state until a
    // configuration is bound.
    reset_shader_passes(library);
    attach_device_data(library);

    // Without any condition no block is allocated and library.conditions stays null.
    if (conditions_size > 0) {
        library.conditions = static_cast<u8*>(library.allocator->allocate(conditions_size, condition_alignment));
        if (!library.conditions)
            return fail("no memory for the selector conditions");
    }
    // Counts conditions, not alternatives. It stays in step because the loops visit alternatives
    // in the order in which read_selectors pushed them, and both skip those of size 0.
    u32 condition = 0;
    for (u32 c = 0; c < library.choices.size(); ++c) {
        ShaderSelectorChoice& choice = library.choices[c];
        choice.alternatives = library.alternatives.data() + choice_placements[c].first_alternative;
        for (u32 a = 0; a < choice.alternative_count; ++a) {
            ShaderSelectorAlternative& alternative = library.alternatives[choice_placements[c].first_alternative + a];
            // Such an alternative keeps the null condition pointer it was created with.
            if (alternative.condition_size == 0)
                continue;
            const ConditionPlacement& placement = conditions[condition++];
            u8* target = library.conditions + placement.target;
            std::memcpy(target, library.bytes + placement.source, alternative.condition_size);
            // Relocated after the copy, so that the blob is handled at its final, aligned address;
            // in the file it may start at any byte. The pointer is stored only once the blob is
            // accepted.
            if (!ValueBlob::relocate(target, alternative.condition_size))
                return fail("selector condition is not a value blob");
            alternative.condition = target;
        }
    }
    for (u32 s = 0; s < library.selectors.size(); ++s)
        library.selectors[s].choices = library.choices.data() + first_choices[s];
    return true;
}

}  // namespace

u32 shader_variable_element_size(u32 type) {
    // Indexed by type: the second four entries repeat the sizes of the first four.
    static constexpr u32 sizes[shader_variable_type_count] = {4, 8, 12, 64, 4, 8, 12, 64};
    return type < shader_variable_type_count ? sizes[type] : 0;
}

u64 shader_variable_size(const ShaderVariableRecord& variable) {
    // A count of 0 means one value, so it takes one element's room. In 32 bits a matrix with count
    // 0x04000000 would give 64 * 0x04000000 = 0 and slip past the bounds check.
    return static_cast<u64>(shader_variable_element_size(variable.type)) * (variable.count ? variable.count : 1);
}

DeviceData::~DeviceData() = default;
DeviceDataWIN32::~DeviceDataWIN32() { entries.free(); }

// All tables and the two raw blocks come from this one allocator; its pointer is kept because the
// destructor has to return the raw blocks itself.
ShaderLibrary::ShaderLibrary(Allocator& owner)
    : templates(owner),
      selectors(owner),
      device_data(owner),
      allocator(&owner),
      constant_buffers(owner),
      pass_keys(owner),
      choices(owner),
      alternatives(owner) {}

ShaderLibrary::~ShaderLibrary() {
    // Device data, selectors, templates, then the storage they point into.
    device_data.entries.free();
    selectors.free();
    templates.free();
    alternatives.free();
    choices.free();
    pass_keys.free();
    constant_buffers.free();
    allocator->deallocate(conditions);
    allocator->deallocate(bytes);
}

// Owns the library until it is returned: each failure after its creation destroys it, including
// whatever was read by then. The caller must later pass the same allocator to
// destroy_shader_library.
ShaderLibrary* read_shader_library(StreamReader& data, Allocator& allocator) {
    // Clears what an earlier read on this thread may have left; otherwise fail() would keep that
    // old reason.
    read_fault = nullptr;
    u32 version = 0;
    if (!data.read(&version, sizeof version))
        return nullptr;
    const u64 rest = data.remaining();
    // Keeps the size within 31 bits, so the cast below is exact and byte positions fit u32 with
    // room to spare.
    if (rest > 0x7FFFFFFFu) {
        data.mark_failed("library too large");
        return nullptr;
    }
    ShaderLibrary* library = allocator.make_new<ShaderLibrary>(allocator);
    if (!library)
        return nullptr;
    const u32 size = static_cast<u32>(rest);
    // Asks for at least one byte, so an empty remainder still gets a block and is then refused by
    // the template count check.
    library->bytes = static_cast<u8*>(allocator.allocate(size > 0 ? size : 1, 16));
    if (!library->bytes || !data.read(library->bytes, size)) {
        destroy_shader_library(library, allocator);
        return nullptr;
    }

    Cursor in(library->bytes, size);
    Array<TemplatePlacement> placements(allocator);
    Array<BufferPlacement> buffer_placements(allocator);
    Array<u32> first_choices(allocator);
    Array<ChoicePlacement> choice_placements(allocator);
    Array<ConditionPlacement> conditions(allocator);
    u32 conditions_size = 0;
    // The order is that of the file, and && stops at the first fault. Device data needs the number
    // of templates, and placing needs all the tables complete.
    const bool read =
        read_templates(in, *library, placements, buffer_placements) &&
        read_selectors(in, *library, first_choices, choice_placements, conditions, conditions_size) &&
        read_device_data(in, *library) &&
        place_tables(*library, placements, buffer_placements, first_choices, choice_placements, conditions,
                     conditions_size);
    first_choices.free();
    placements.free();
    buffer_placements.free();
    choice_placements.free();
    conditions.free();
    if (!read) {
        // read_fault is set here, because each false result of the four steps went through fail().
        data.mark_failed(read_fault);
        destroy_shader_library(library, allocator);
        return nullptr;
    }
    return library;
}

void destroy_shader_library(ShaderLibrary* library, Allocator& allocator) { allocator.delete_object(library); }

// Stops at the shorter of the two arrays. The pointers lead into the entries array, so it must not
// grow or be freed while templates use them.
void attach_device_data(ShaderLibrary& library) {
    for (u32 j = 0; j < library.templates.size() && j < library.device_data.entries.size(); ++j)
        library.templates[j].device_data = &library.device_data.entries[j];
}

void bind_shader_passes(ShaderLibrary& library, const LayerConfig& config) {
    for (ShaderTemplateRecord& record : library.templates)
        bind_shader_passes(record, config);
}

// Writes only the slot of this configuration and leaves the others as they were. Call
// reset_shader_passes before binding a new set, or slots without a configuration keep old keys.
void bind_shader_passes(ShaderTemplateRecord& record, const LayerConfig& config) {
    const u32 slot = config.index;
    if (slot >= layer_slot_count)
        return;
    for (u32 i = 0; i < record.pass_count; ++i) {
        // Numbering starts at 1, so a bound pass never has key 0, the value that marks a pass as
        // not drawing. The third pass gets 3, or 3 << 52 for a pass-in-key template.
        const u64 number = i + 1;
        const u64 v = record.pass_in_key ? number << pass_in_key_shift : number;
        ShaderPassLayer& layer = record.pass_keys[i].layers[slot];
        u32 layer_name;
        std::memcpy(&layer_name, &record.pass_layers[i], sizeof layer_name);
        if (layer_name == 0) {
            // The sort mode is not written: it stays 0 from the reset, which therefore has to come
            // first.
            layer.key = v;
            continue;
        }
        const LayerRecord* found = nullptr;
        // A plain search in which the first layer of that name wins, should the name occur twice.
        for (const LayerRecord& candidate : config.layers)
            if (candidate.name == layer_name) {
                found = &candidate;
                break;
            }
        if (found) {
            layer.sort_mode = found->sort;
            // The pass number can be read back from the key only if the layer's own key leaves
            // those three bits clear. A layer key of 0x100 and pass 2 give 0x102.
            layer.key = found->key | v;
        } else {
            // Both fields are overwritten, so a layer that was dropped from the configuration does
            // not leave its former key behind.
            layer.sort_mode = sort_mode_nothing;
            layer.key = 0;
        }
    }
}

// Clears all slots of each pass, also those no configuration will fill, and leaves the table in
// place so that the templates' pass_keys pointers stay good.
void reset_shader_passes(ShaderLibrary& library) {
    for (ShaderPassKeys& keys : library.pass_keys)
        std::memset(&keys, 0, sizeof keys);
}

// Null tells the caller that loading failed. The result travels as void* and must come back to the
// matching destroy callback, which casts it to ShaderLibrary.
void* load_shader_library_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return read_shader_library(data, allocator);
}

void destroy_shader_library_callback(void*, void* resource, Allocator& allocator, u32) {
    destroy_shader_library(static_cast<ShaderLibrary*>(resource), allocator);
}

void* load_shader_library_group_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    u32 version = 0;
    if (!data.read(&version, sizeof version))
        return nullptr;
    auto* group = allocator.make_new<ShaderLibraryGroup>(allocator);
    if (group && !data.read_array(group->libraries)) {
        allocator.delete_object(group);
        return nullptr;
    }
    return group;
}

void destroy_shader_library_group_callback(void*, void* resource, Allocator& allocator, u32) {
    auto* group = static_cast<ShaderLibraryGroup*>(resource);
    group->libraries.free();
    allocator.delete_object(group);
}

}  // namespace torven
