#pragma once
// The game thread's handle on the particle effects of one World.
//
// A ParticleWorld simulates nothing: every operation becomes a message to
// the world's RenderParticleWorld (render object type 7), written into the
// proxy's current state reflection frame. Effects are named by 32-bit ids
// that the game side hands out (from 1, never reused) before the render side
// has seen the effect. The only data that flows back is the feedback block,
// which the render side's particle job fills with height-grid requests and
// debug lines and which the World empties once per frame (take_feedback).
// Main thread only; the feedback block is shared under its own lock.
//
//   ParticleWorld particles(&resources, &jobs, &proxy);   // then the proxy makes its render object
//   u32 id = particles.create_particles(Id64(String("fx/sparks")), &pose);
//   particles.move_particles(id, &pose);

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/sorted_map.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "render/render_object.h"

namespace torven {

class JobSystem;
class LineObject;
class Material;
class PhysicsWorld;
class RenderWorldProxy;
class ResourceManager;
class SceneGraph;
class ShaderManager;
class TextureImage;
struct MaterialResource;

// Message kinds of the particle world (payloads start {u32 7, u32 handle}).
enum ParticleMessageKind : u32 {
    particle_message_create = 0,           // first stream
    particle_message_replace_resource = 1, // late stream
    particle_message_destroy = 2,          // late stream
    particle_message_move = 3,             // first stream
    particle_message_link = 4,             // block 0
    particle_message_material_table = 5,   // first stream
    particle_message_stop_spawning = 6,    // first stream
};

// The payloads, written by ParticleWorld and read by RenderParticleWorld and
// by the folding of frames (particle_fold_rules) through these records alone.
// An effect of the "particles" block resource (resource_size bytes), with
// the material resource named like it (null: none), at pose.
struct ParticleCreateMessage {
    MessageHead head;
    PayloadPointer resource;
    PayloadPointer material_resource;
    Matrix4x4 pose;
    u32 id;
    u32 resource_size;
};
// Every effect of old_resource restarts on new_resource (null: ends).
struct ParticleReplaceMessage {
    MessageHead head;
    PayloadPointer old_resource;
    PayloadPointer new_resource;
    u32 new_size;
};
// Destroy and stop spawning.
struct ParticleIdMessage {
    MessageHead head;
    u32 id;
};
struct ParticleMoveMessage {
    MessageHead head;
    u32 id;
    Matrix4x4 pose;
};
// The effect follows node of the scene graph of render handle graph, offset
// by offset; mode (ParticleLinkMode) says what happens when the graph goes.
struct ParticleLinkMessage {
    MessageHead head;
    u32 id;
    u32 node;
    u32 graph;
    Matrix4x4 offset;
    u32 mode;
};
// Then count entries {u32 material key, u32 render material handle}.
struct ParticleMaterialTableHeader {
    MessageHead head;
    PayloadPointer material_resource;
    u32 count;
};
struct ParticleMaterialTableEntry {
    u32 key;
    u32 material;
};

constexpr u32 particle_create_message_size = sizeof(ParticleCreateMessage);
constexpr u32 particle_replace_message_size = sizeof(ParticleReplaceMessage);
constexpr u32 particle_id_message_size = sizeof(ParticleIdMessage);
constexpr u32 particle_move_message_size = sizeof(ParticleMoveMessage);
constexpr u32 particle_link_message_size = sizeof(ParticleLinkMessage);
constexpr u32 particle_material_table_header_size = sizeof(ParticleMaterialTableHeader);
static_assert(particle_create_message_size == 96 && particle_replace_message_size == 28 &&
                  particle_id_message_size == 12 && particle_move_message_size == 76 &&
                  particle_link_message_size == 88 && particle_material_table_header_size == 20 &&
                  sizeof(ParticleMaterialTableEntry) == 8,
              "particle message layouts (docs/layout.md)");

// How particle world messages fold (state_reflection_fold.h); a particle
// world declares them to its proxy.
struct FoldRules;
FoldRules particle_fold_rules();

// What becomes of a linked effect when its scene graph goes.
enum ParticleLinkMode : u32 { particle_link_destroy = 0, particle_link_stop = 1, particle_link_unlink = 2 };

// Feedback records: {u32 payload size N, u32 type, N bytes}, back to back,
// little-endian, no padding.
constexpr u32 particle_feedback_height_grid = 0x6b47e191u;
constexpr u32 particle_feedback_debug_lines = 0x15bff7efu;
// Height-grid request payload: {u64 grid key, f32 z}. The key names a grid
// that the render side registered in the block; it is never dereferenced
// unless the block still lists it (see fill_height_grid).
constexpr u32 particle_height_grid_request_size = 12;
// Colour of particle debug lines on the World's permanent line object.
constexpr u32 particle_debug_line_colour = 0xFFFFFF00u;

// The block the render side fills and the game side empties. Made by the
// game side on its own trace allocator ("particle_world_render_owned"),
// owned and freed by the render side (delete_particle_feedback_block) when
// its RenderParticleWorld goes.
struct ParticleFeedbackBlock {
    explicit ParticleFeedbackBlock(Allocator& allocator) : owner(&allocator), bytes(allocator), live_grids(allocator) {}

    Allocator* owner;
    Array<u8> bytes;
    CriticalSection lock;
    // Height grids that may still be answered, as {key}: a grid is listed when
    // its effect asks for it and unlisted (under the lock) before the effect's
    // memory is freed, so an answer never writes into a retired effect.
    Array<u64> live_grids;
};

ParticleFeedbackBlock* new_particle_feedback_block();
void delete_particle_feedback_block(ParticleFeedbackBlock* block);

// Appends a feedback record under the block's lock (any thread).
void append_particle_feedback(ParticleFeedbackBlock& block, u32 type, const void* payload, u32 size);

// Fills a height grid the block lists, under the block's lock, by raycasts
// in physics from z. A key the block does not list (its effect retired) is
// dropped; false then. Main thread.
using HeightGridFill = void (*)(void* grid, PhysicsWorld* physics, f32 z);
bool fill_listed_height_grid(ParticleFeedbackBlock& block, u64 key, PhysicsWorld* physics, f32 z,
                             HeightGridFill fill);

// One material of a particle effect's material resource, with its render
// object (made through the proxy when the table is built).
struct ParticleMaterialEntry {
    u32 key;
    Material* material;
};

// The materials of one "material" resource that names an effect too, sorted
// by key; built on the first create of such an effect, kept until the
// ParticleWorld goes.
struct ParticleMaterialTable {
    explicit ParticleMaterialTable(Allocator& allocator) : entries(allocator) {}
    Array<ParticleMaterialEntry> entries;
};

class ParticleWorld {
public:
    ParticleWorld(ResourceManager* resources, JobSystem* jobs, RenderWorldProxy* proxy);
    // Destroys the render materials of every table (late stream) and frees
    // the tables. The feedback block is left to the render side.
    ~ParticleWorld();
    ParticleWorld(const ParticleWorld&) = delete;
    ParticleWorld& operator=(const ParticleWorld&) = delete;

    // An effect of the "particles" resource name at pose (identity when
    // null). A resource that is not loaded is refused: 0, nothing is sent.
    u32 create_particles(const Id64& name, const Matrix4x4* pose);
    void destroy_particles(u32 id);
    // The effect keeps its particles and ends when they are gone.
    void stop_spawning(u32 id);
    void move_particles(u32 id, const Matrix4x4* pose);
    // From the next render update on the effect's pose is offset x the world
    // matrix of node of graph; mode says what happens when the graph's
    // render object goes. A graph without a render object sends nothing.
    void link_particles(u32 id, SceneGraph* graph, u32 node, const Matrix4x4* offset, u32 mode);
    // Every running effect of old_resource restarts on new_resource (of
    // new_size bytes) with its pose and id; a null new_resource ends them.
    void reload_effect_resource(const void* old_resource, const void* new_resource, u32 new_size);
    // Before the "particles" block resource is freed: every effect of it ends
    // when this frame is applied. True when an effect was made from it since
    // it was last ended, so the render side may still read it until this
    // frame has been applied; false (nothing sent) when no effect of this
    // world can.
    bool end_effects_of(const void* resource);
    // Before the "material" resource is freed: its table is no longer found
    // by the resource's address, so a later resource at that address gets a
    // table of its own. Effects already running keep drawing with the old
    // table's render materials, which are copies and live until this world
    // goes.
    void forget_material_resource(const MaterialResource* material);
    // Before the texture is freed: the tables' materials that bound it have
    // none there (Material::forget_texture); returns how many did.
    u32 forget_texture(const TextureImage* texture);
    // Moves the feedback records into out (resized to fit) and empties the
    // block, keeping its storage.
    void take_feedback(Array<u8>& out);
    // Answers a height-grid request of the feedback (see
    // fill_listed_height_grid).
    bool fill_height_grid(u64 key, PhysicsWorld* physics, f32 z, HeightGridFill fill) {
        return fill_listed_height_grid(*feedback, key, physics, z, fill);
    }

    // Makes the RenderParticleWorld through proxy_ and writes its creation.
    // Called by the World right after construction.
    void create_render_object();

    RenderObjectOwner owner;
    TraceAllocator allocator;
    ResourceManager* resources;
    JobSystem* jobs;
    RenderWorldProxy* proxy;
    u32 effect_counter = 0;
    ParticleFeedbackBlock* feedback;
    // True once the render object took the feedback block over; until then
    // the block is this object's to free.
    bool feedback_handed_over = false;
    SortedMap<const MaterialResource*, ParticleMaterialTable*> material_map;
    // The "particles" blocks effects were made from since each was last
    // ended (end_effects_of), in no order.
    Array<const void*> effect_resources;
    // Tables of freed material resources (forget_material_resource).
    Array<ParticleMaterialTable*> forgotten_material_tables;

private:
    void destroy_material_table(ParticleMaterialTable* table);
    // The table of material, built (with render materials and a kind 5
    // message) the first time.
    void ensure_material_table(const MaterialResource* material);
    // A message of kind and size in stream (0 first, 1 late, 2 block 0); null
    // without a render object or frame.
    u8* write_message(u32 stream, u32 kind, u32 size);
    // A message of one payload record, its head filled in; false when none
    // was written.
    template <class Layout>
    bool write_record(u32 stream, u32 kind, Layout record);
};

// Walks the feedback the render side left since the last call: height-grid
// requests are answered by raycasts in physics (requests of retired effects
// are dropped), debug lines go to lines (null: dropped), other records are
// skipped by their size. Main thread, once per frame (World::update_scene).
void process_particle_feedback(ParticleWorld& particles, PhysicsWorld* physics, LineObject* lines);

}  // namespace torven
