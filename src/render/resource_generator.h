#pragma once
// Resource generators: named, ordered lists of modifiers (full-screen passes,
// compute kernels, lighting and shadow passes, branches and loops) that fill
// render targets at the start of a layer.
//
// The render configuration's "resource_generators" object is read into a
// ResourceGeneratorTable; a layer names at most one generator, and every
// render of a viewport runs, layer by layer, the generator its layer names.
// A run records into a render context of its own, which it appends to the
// render's context list; the device merges the contexts by key.
//
// Keys. A run gives every leaf modifier a sequence number n, from 1 in
// execution order; the leaf records under {low, high | n << 14}, so it sorts
// after the layer's own group (n = 0), after every earlier modifier of the
// run and before the next layer. n stays below max_modifier_sequence: the
// bits above it in the high half carry the shader pass number, which a larger
// n would corrupt. Branches and loops pass n on to their children; sub-steps
// of a modifier use the bits below bit 14 (lighting sub-steps from bit 4,
// bit 12 for steps that must run before every numbered modifier).
//
// Modifiers derive from ModifierBase, whose only virtual operation is the
// destructor: execution and release switch on `type`, and every family
// provides its read_/execute_/release_ functions below. Modifiers and
// generators are allocated from the table (a TraceAllocator).
//
// Descriptions are outside input. A malformed modifier (unknown type,
// unknown resource name, more than eight outputs, a sequence past the limit)
// is refused with a logged reason, and build returns false; what remains
// runs. Build and release on the main thread while the render thread is
// idle; execution on the render thread.
//
//   ResourceGeneratorTable table(allocator);
//   table.build(config.get("resource_generators"), parameters);
//   run_resource_generators(*layer_config, table, record);   // each render
//   table.release_all(context);                              // at unload

#include "foundation/config/config_reader.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/btree_map.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class JobSystem;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderResourceContext;
class RenderResourceSet;
class RenderShadingEnvironment;
class RenderViewport;
class RenderWorld;
class ResourceGeneratorTable;
class ResourceManager;
class ShaderManager;
struct LayerConfig;
struct RenderResource;

namespace resource_generator {

enum ModifierType : u32 {
    modifier_dynamic_branch = 0,
    modifier_fullscreen_pass = 1,
    modifier_deferred_shading = 2,
    modifier_cascaded_shadow_mapping = 3,
    modifier_mesh_renderer = 4,
    modifier_reserved = 5,  // no description makes it
    modifier_loop = 6,
    modifier_compute_kernel = 7,
    modifier_nv_stereo_params = 8,
    modifier_tiled_deferred_shading = 9,
};

// Bit of the key's high half where the sequence number starts.
constexpr u32 sequence_shift = 14;
// Sequence numbers of leaf modifiers are below this (bits 14 to 19).
constexpr u32 max_modifier_sequence = 64;
// Sub-steps of a modifier sit below the sequence bits; this one runs before
// every numbered modifier of its layer.
constexpr u32 early_step_bit = 0x1000;
// Render targets a modifier binds.
constexpr u32 max_outputs = 8;

struct ModifierBase {
    explicit ModifierBase(u32 modifier_type) : type(modifier_type) {}
    virtual ~ModifierBase() = default;
    ModifierBase(const ModifierBase&) = delete;
    ModifierBase& operator=(const ModifierBase&) = delete;

    u32 type;  // ModifierType
};
static_assert(sizeof(ModifierBase) == 16, "see docs/layout.md");

// The value that stands for a shader variable now: its address and the
// bytes that belong to it there (a loop's element, or all of a variable that
// is no array), which is all a reader may take.
struct VariableOverride {
    const void* value;
    u32 size;
};
// Per viewport: a shader variable's name -> its override (written by loops,
// read by the modifiers inside them).
using VariableOverrides = BTreeMap<u32, VariableOverride>;

// What every modifier of one viewport render receives.
struct ExecutionRecord {
    RenderDevice* device;
    JobSystem* jobs;
    Array<RenderContext*>* contexts;  // every run appends its context
    RenderResourceSet* resources;     // the render interface's global set
    const LayerConfig* layers;        // the viewport's layer configuration
    RenderCamera* camera;
    RenderWorld* world;
    const RenderViewport* viewport;
    RenderShadingEnvironment* shading_environment;  // null: none
    VariableOverrides* variable_overrides;
    // Set by a run that met a sequence number past the limit (logged once
    // per generator build); the modifiers past it recorded nothing.
    bool sequence_overflow = false;
};
static_assert(sizeof(ExecutionRecord) == 88, "see docs/layout.md");

class LoopModifier;

// The loops around a modifier being read, innermost first: the shader
// variables they set are those their indexed variables name.
struct EnclosingLoop {
    const LoopModifier* loop;
    const EnclosingLoop* outer;  // null: none
};

// What a family's reader gets besides its description.
struct BuildParameters {
    ResourceGeneratorTable* table;  // allocator of modifiers and their data
    ShaderManager* shaders;         // null in set-ups without shaders
    RenderResourceContext* resource_context;
    ResourceManager* resource_manager;
    RenderDevice* device;
    JobSystem* jobs;
    // The global resources, against which the readers check the names a
    // description uses (null: names are not checked).
    const RenderResourceSet* resources;
    // The generator's key in the configuration, for lines (the table sets it).
    const char* generator_label;
    // The loops around the description being read (null: none).
    const EnclosingLoop* enclosing_loops;
};
static_assert(sizeof(BuildParameters) == 72, "see docs/layout.md");

// Whether a loop around the description being read sets the variable.
bool set_by_enclosing_loop(const BuildParameters& parameters, u32 variable);

// The subject of a record inside a modifier of that type, for its reader:
// "resource generator "<label>": <record> of the "<type>" modifier".
const char* modifier_record_subject(char (&out)[192], const BuildParameters& parameters, const char* record,
                                    const char* type);


// Splits a blank-separated list of names, up to the first empty one, into
// at most max_outputs name ids (0 = empty slot); false, with the slots
// filled as far as they go, when there are more.
bool read_output_names(const char* text, u32 (&slots)[max_outputs]);

// True when every name of a blank-separated list (up to the first empty
// one) is an entry of the parameters' global resources, or when there is no
// set to check against. Each name the set lacks is logged by its text:
// "resource generator "<label>": <what> names "<name>", which is not a
// resource of the render configuration".
bool resource_names_known(const BuildParameters& parameters, const char* names, const char* what);

// A resource named by a description, as the executing modifier binds it: the
// set's entry resolved for the active swap chain; null when the name is 0 or
// unknown.
RenderResource* find_resource(const ExecutionRecord& record, u32 name);

// Logs a refusal: "resource generator: <what>".
void refuse(const char* format, ...);

}  // namespace resource_generator

class ResourceGenerator {
public:
    ResourceGenerator(ResourceGeneratorTable& owner, u32 name);
    ~ResourceGenerator();

    // One run: acquires a context, appends it to the record's list and
    // executes the modifiers with n from 1.
    void execute(u32 key_low, u32 key_high, resource_generator::ExecutionRecord& record);

    ResourceGeneratorTable* owner;
    Array<resource_generator::ModifierBase*> modifiers;
    u32 name;  // for messages
    bool overflow_reported = false;
    // The generator's key in the configuration, for messages; points into
    // the loaded render configuration, which outlives the generator.
    const char* label = "";
};

class ResourceGeneratorTable : public TraceAllocator {
public:
    struct Entry {
        u32 name;  // high word of the key's Id64
        ResourceGenerator* generator;
    };
    static_assert(sizeof(Entry) == 16, "see docs/layout.md");

    explicit ResourceGeneratorTable(Allocator& parent);
    // Releases what is left without a resource context (GPU releases are
    // then not recorded: call release_all first).
    ~ResourceGeneratorTable() override;

    // Releases every generator into parameters.resource_context, then builds
    // one per key of generators (an object) and sorts the table. False when
    // anything was refused (see the log); the rest is built.
    bool build(const ConfigView& generators, const resource_generator::BuildParameters& parameters);
    void release_all(RenderResourceContext* context);
    // Null when absent.
    ResourceGenerator* find(u32 name) const;

    const Array<Entry>& entries() const { return entries_; }

private:
    Array<Entry> entries_;
};

// For each layer of the configuration in order, the generator it names (none
// for 0; a name the table lacks is skipped).
void run_resource_generators(const LayerConfig& layers, const ResourceGeneratorTable& table,
                             resource_generator::ExecutionRecord& record);

namespace resource_generator {

// Appends the modifiers of one description to list ("static_branch" adds
// those of its chosen array; an unknown type adds nothing and is refused).
// The description's keys are read through a reader of its own: a value of
// the wrong kind and (for a modifier not refused) a key its type does not
// read are named.
// sequence counts the leaf modifiers made so far for this generator (loops
// count their children once); false when something was refused.
bool create_modifier(ResourceGenerator& generator, Array<ModifierBase*>& list, const ConfigView& description,
                     const BuildParameters& parameters, u32& sequence);

// The type dispatch of execution; n is the next sequence number.
void execute_modifier(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                      ExecutionRecord& record);

// The type dispatch of release (GPU releases recorded into context, which
// may be null), then destruction and freeing to the generator's table.
void release_modifier(ResourceGenerator& generator, ModifierBase* modifier, RenderResourceContext* context);

// The families. read_* allocates from parameters.table, reads the
// description and returns the modifier, or null (reason logged) when it
// refuses. execute_* records under the given key halves (already carrying n
// for leaves). release_* records the family's GPU releases.
class BranchModifier;
class FullscreenPass;
class ComputeKernel;
class MeshRenderer;
class NVStereoParamsModifier;
class DeferredShading;
class CascadedShadowMapping;
class CSTiledDeferredShading;

ModifierBase* read_branch(ResourceGenerator& generator, ConfigReader& description, const BuildParameters& parameters,
                          u32& sequence, bool& refused);
ModifierBase* read_loop(ResourceGenerator& generator, ConfigReader& description, const BuildParameters& parameters,
                        u32& sequence, bool& refused);
void execute_branch(ModifierBase& branch, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                    ExecutionRecord& record);
void execute_loop(ModifierBase& loop, RenderContext& context, u32 key_low, u32 key_high, u32& n,
                  ExecutionRecord& record);
void release_children(ResourceGenerator& generator, ModifierBase& container, RenderResourceContext* context);

ModifierBase* read_fullscreen_pass(ConfigReader& description, const BuildParameters& parameters);
void execute_fullscreen_pass(ModifierBase& pass, RenderContext& context, u32 key_low, u32 key_high,
                             ExecutionRecord& record);
void release_fullscreen_pass(ModifierBase& pass, RenderResourceContext& context);

ModifierBase* read_compute_kernel(ConfigReader& description, const BuildParameters& parameters);
void execute_compute_kernel(ModifierBase& kernel, RenderContext& context, u32 key_low, u32 key_high,
                            ExecutionRecord& record);

ModifierBase* read_mesh_renderer(ConfigReader& description, const BuildParameters& parameters);
void execute_mesh_renderer(ModifierBase& renderer, RenderContext& context, u32 key_low, u32 key_high,
                           ExecutionRecord& record);

ModifierBase* read_stereo_params(ConfigReader& description, const BuildParameters& parameters);
// Receives the layer's key halves unchanged.
void execute_stereo_params(ModifierBase& stereo, RenderContext& context, u32 key_low, u32 key_high,
                           ExecutionRecord& record);
void release_stereo_params(ModifierBase& stereo, RenderResourceContext& context);

// The lighting and shadow families (types 2, 3 and 9) record no GPU releases.
ModifierBase* read_deferred_shading(ConfigReader& description, const BuildParameters& parameters);
void execute_deferred_shading(ModifierBase& shading, RenderContext& context, u32 key_low, u32 key_high,
                              ExecutionRecord& record);
ModifierBase* read_cascaded_shadow_mapping(ConfigReader& description, const BuildParameters& parameters);
void execute_cascaded_shadow_mapping(ModifierBase& shadows, RenderContext& context, u32 key_low, u32 key_high,
                                     ExecutionRecord& record);
ModifierBase* read_tiled_deferred_shading(ConfigReader& description, const BuildParameters& parameters);
void execute_tiled_deferred_shading(ModifierBase& shading, RenderContext& context, u32 key_low, u32 key_high,
                                    ExecutionRecord& record);

}  // namespace resource_generator

}  // namespace torven
