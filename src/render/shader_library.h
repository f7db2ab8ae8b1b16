#pragma once
// Compiled shaders as loaded: the "shader_library" resource (shader
// templates, the selectors that name them, and one device-data entry of
// program records per template) and the "shader_library_group" resource (the
// ids of libraries registered together). Byte layouts: docs/content_formats.md.
//
// A library is read once on the loader thread into one packed block that the
// records point into, and is immutable afterwards except for the pass keys
// (ShaderPassKeys), which the loader rebinds whenever the layer
// configurations change, on the main thread while the render thread idles.
// Everything the file says is checked where it is read: every count against
// the bytes left, every offset and size against the template's variable
// block, every constant-buffer variable against its buffer, every selector
// condition as a value blob. A library that fails any check is not made.
//
//   ShaderLibrary* library = read_shader_library(stream, allocator);   // null: malformed
//   bind_shader_passes(*library, layer_config);
//   destroy_shader_library(library, allocator);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "render/shader_binding.h"

namespace torven {

class StreamReader;
struct Id64;
struct LayerConfig;

constexpr u32 shader_library_version = 18;

// What a template resource is; the value offset of its row says where in the
// variable block it is bound.
enum ShaderResourceKind : u32 {
    shader_resource_object_buffer = 0,    // a per-object constant buffer
    shader_resource_shared_buffer = 1,    // a constant buffer shared between templates
    shader_resource_texture = 2,          // a texture channel, or a resource by name
    shader_resource_render_target = 3,    // a resource by name
    shader_resource_unordered_access = 4, // a resource by name
};

// Bytes at the value offset of a constant-buffer resource: {u64 binding
// value, one 8-byte word} (the shared data's address, or for a per-object
// buffer the u32 offset of its data in the block).
constexpr u32 constant_buffer_binding_size = 16;
// Bytes at the value offset of any other bound resource: its handle and a
// second word.
constexpr u32 resource_value_size = 8;
// A pass number lives in three bits of a sort key (low bits, or bits 52 to
// 54), so a template has at most seven passes.
constexpr u32 max_shader_passes = 7;
// The most bytes one constant buffer of a template may take: what every
// device binds whole (Direct3D 11's limit; the content tool refuses more).
// A library that holds a larger one anyway loads; that template alone is
// left out, with a line (ShaderManager).
constexpr u32 max_constant_buffer_bytes = 65536;
// Bit of a pass-in-key template's pass number.
constexpr u32 pass_in_key_shift = 52;

// A resource row as in the file: the device reads the resource list in this
// form ({u32 count, rows}).
struct ShaderResourceEntry {
    u32 name;
    u32 kind;   // ShaderResourceKind
    u32 value;  // byte offset in the variable block
};
static_assert(sizeof(ShaderResourceEntry) == 12, "resource rows are three words");

// A constant-buffer variable as in the file. Types 0 to 7: scalar, two- and
// three-component vector, 4x4 matrix, and the same four sizes again.
struct ShaderVariableRecord {
    u32 type;
    u32 count;   // 0: a single value
    u32 name;    // high 32 bits of the name's Id64
    u32 offset;  // within its constant buffer
};
static_assert(sizeof(ShaderVariableRecord) == 16, "variable records are four words");

constexpr u32 shader_variable_type_count = 8;
// Bytes of one element of the type; 0 for an unknown type.
u32 shader_variable_element_size(u32 type);
// Element size x max(count, 1), in 64 bits so that no count overflows.
u64 shader_variable_size(const ShaderVariableRecord& variable);

// One record per resource of kind 0 or 1, in resource order.
struct ConstantBufferRecord {
    u32 variable_count;
    const ShaderVariableRecord* variables;
    u32 size;    // bytes of the buffer's data
    u32 offset;  // of a per-object buffer's data in the variable block
};
static_assert(sizeof(ConstantBufferRecord) == 24, "see docs/layout.md");

// A template's device-data entry: a u32 program count, then one program
// record per pass, as the render device creates them.
struct ShaderDeviceDataEntry {
    const u8* data;
    u32 size;
    u32 program_count;
};
static_assert(sizeof(ShaderDeviceDataEntry) == 16, "see docs/layout.md");

struct ShaderTemplateRecord {
    u32 name;  // high 32 bits of the template name's Id64; first, as lookups key on it
    u32 variable_block_size;
    const u32* resource_list;  // the resource count, followed by the rows
    const ShaderResourceEntry* resources;
    u32 resource_count;
    u32 constant_buffer_count;  // the number of kind-0 and kind-1 resources
    const ConstantBufferRecord* constant_buffers;
    const u32* pass_layers;  // per pass, its layer's name id; 0: no layer
    u32 pass_count;
    u32 pass_in_key;  // non-zero: pass numbers at bit 52 of the sort keys
    ShaderPassKeys* pass_keys;  // per pass, its sort mode and key in each layer slot
    const ShaderDeviceDataEntry* device_data;  // set by the loader
};
static_assert(sizeof(ShaderTemplateRecord) == 72, "see docs/layout.md");

// A selector's choice for one shader context id: the first alternative whose
// condition matches the render caps wins. An empty condition always matches.
struct ShaderSelectorAlternative {
    u32 template_name;
    u32 condition_size;   // 0: no condition
    const void* condition;  // a checked value blob, 8-byte aligned
};

struct ShaderSelectorChoice {
    u32 context;
    u32 alternative_count;
    const ShaderSelectorAlternative* alternatives;
};

struct ShaderSelectorRecord {
    u32 name;  // what shader contexts ask for
    u32 choice_count;
    const ShaderSelectorChoice* choices;
};
static_assert(sizeof(ShaderSelectorAlternative) == 16 && sizeof(ShaderSelectorChoice) == 16 &&
                  sizeof(ShaderSelectorRecord) == 16,
              "see docs/layout.md");

// The device-specific part of a library.
class DeviceData {
public:
    virtual ~DeviceData();
};

// One entry per template, in template order.
class DeviceDataWIN32 final : public DeviceData {
public:
    explicit DeviceDataWIN32(Allocator& allocator) : entries(allocator) {}
    ~DeviceDataWIN32() override;

    Array<ShaderDeviceDataEntry> entries;
};

// A loaded library: its records and the storage they point into.
class ShaderLibrary {
public:
    explicit ShaderLibrary(Allocator& allocator);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    Array<ShaderTemplateRecord> templates;
    Array<ShaderSelectorRecord> selectors;
    DeviceDataWIN32 device_data;

    // Storage: the file's bytes after the version word, and the tables the
    // records point into.
    Allocator* allocator;
    u8* bytes = nullptr;
    Array<ConstantBufferRecord> constant_buffers;
    Array<ShaderPassKeys> pass_keys;
    Array<ShaderSelectorChoice> choices;
    Array<ShaderSelectorAlternative> alternatives;
    u8* conditions = nullptr;  // the selector conditions, each 8-byte aligned
};

// Reads a library; null (nothing left allocated) when the data is malformed.
// Any thread.
ShaderLibrary* read_shader_library(StreamReader& data, Allocator& allocator);
void destroy_shader_library(ShaderLibrary* library, Allocator& allocator);

// Points template j's device-data pointer at device-data entry j, for every j.
void attach_device_data(ShaderLibrary& library);

// Binds every pass of every template to the layers of one configuration (its
// layer slot is config.index): the pass number v (1-based, at bit 52 for
// pass-in-key templates); a pass without layer gets key v, a pass whose layer
// the configuration has gets that layer's sort mode and key | v, any other
// pass sort mode 2 and key 0 (it does not draw there). A configuration whose
// slot is past the four a pass holds binds nothing.
void bind_shader_passes(ShaderLibrary& library, const LayerConfig& config);
void bind_shader_passes(ShaderTemplateRecord& record, const LayerConfig& config);
// Every pass of every template back to {sort mode 0, key 0} in every slot,
// before binding to a new set of configurations.
void reset_shader_passes(ShaderLibrary& library);

// The library ids of a "shader_library_group" resource, in order.
struct ShaderLibraryGroup {
    explicit ShaderLibraryGroup(Allocator& allocator) : libraries(allocator) {}
    Array<u64> libraries;
};

// Resource callbacks of "shader_library" and "shader_library_group".
void* load_shader_library_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                   u32 tag);
void destroy_shader_library_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void* load_shader_library_group_callback(void* user_data, const Id64* name, StreamReader& data,
                                         Allocator& allocator, u32 tag);
void destroy_shader_library_group_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
