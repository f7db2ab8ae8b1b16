/*
 * Lets a world run without real physics, animation, particles or rendering, while tests inspect
 * what it asked for. The physics double hands out made-up pointers derived from a serial number
 * and the animation double hands out addresses of its own members, so the world can pass them back
 * but must not look inside. Tests steer the doubles through public fields such as awake, length
 * and during_update, and inject events for the world to collect. FrameConsumer takes the
 * reflection frame the world filled, applies it to real render objects and resets it, so apply
 * belongs after the world's work for that frame.
 */
#pragma once
// Doubles for the world's tests: a physics SDK and world that record what a
// world asks of them, an animation double that makes blenders, and a frame
// consumer that plays the render side of a reflection frame.
//
//   test::RecordingPhysicsSDK physics; test::FrameConsumer render(proxy);
//   World world(nullptr, &jobs, &proxy, {&physics}, nullptr); render.apply();

#include <cfloat>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "animation/simple_animation_player.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/command_stream.h"
#include "render/render_scene_graph.h"
#include "render/render_world_proxy.h"
#include "script/unit_reference.h"
#include "world/unit_resource.h"
#include "world/world_subsystems.h"

namespace torven::test {

// Actors, joints and movers draw on one serial counter, and a handle is the serial times 16 cast
// to a pointer: serial 3 becomes address 48, and 48 / 16 gives 3 back. The counter is raised
// before use, so no handle is null and no serial is shared between kinds. These pointers refer to
// no object and must never be dereferenced. Creating an actor, a joint and another actor gives the
// actors serials 1 and 3, not 1 and 2.
class RecordingPhysicsWorld : public PhysicsWorld {
public:
    void update(f32) override {
        // Logged before the callback runs, so entries the callback causes follow "update".
        log.push_back("update");
        if (during_update)
            during_update();
    }
    Actor* create_actor(Unit& owner, const UnitActor& record, const Matrix4x4& pose) override {
        log.push_back("create_actor " + std::to_string(record.name_id));
        poses.push_back(pose);
        ++live_actors;
        owners[static_cast<u32>(++serial)] = unit_handle(owner);
        return reinterpret_cast<Actor*>(static_cast<uintptr_t>(serial * 16));
    }
    void destroy_actor(Actor* actor) override {
        log.push_back("destroy_actor");
        // Dropping the owner entry makes resolve_actor return null for this serial from now on.
        // Trigger actors are destroyed through here too and share the live_actors count.
        owners.erase(static_cast<u32>(reinterpret_cast<uintptr_t>(actor) / 16));
        --live_actors;
    }
    Actor* create_trigger_actor(u32, u32, const f32*, const Matrix4x4& pose, i32, i32) override {
        log.push_back("create_trigger_actor");
        poses.push_back(pose);
        ++live_actors;
        // A trigger has no unit, so its owner is 0. The entry is still needed for resolve_actor to
        // find it.
        owners[static_cast<u32>(++serial)] = 0;
        return reinterpret_cast<Actor*>(static_cast<uintptr_t>(serial * 16));
    }
    // One switch answers for every actor; a test sets awake to make them all count as moving.
    bool is_awake_dynamic(const Actor*) const override { return awake; }
    Joint* create_joint(Unit&, const UnitJoint& record, Actor*, Actor*, const Matrix4x4&) override {
        log.push_back("create_joint " + std::to_string(record.name_id));
        ++live_joints;
        return reinterpret_cast<Joint*>(static_cast<uintptr_t>(++serial * 16));
    }
    void destroy_joint(Joint*) override { --live_joints; }
    // Mover keys are their serials; words 5 and 6 are the hit inputs.
    Mover* create_mover(Unit& owner, const UnitMover& record, const Vector3&) override {
        log.push_back("create_mover " + std::to_string(record.words[0]));
        ++live_movers;
        movers[static_cast<u32>(++serial)] = {unit_handle(owner), static_cast<i32>(record.words[5]),
                                              static_cast<i32>(record.words[6])};
        return reinterpret_cast<Mover*>(static_cast<uintptr_t>(serial * 16));
    }
    void destroy_mover(Mover* mover) override {
        movers.erase(static_cast<u32>(reinterpret_cast<uintptr_t>(mover) / 16));
        --live_movers;
    }
    Mover* resolve_mover(u32 key) const override {
        // A key resolves only while its mover is live, so a destroyed mover's key gives null
        // rather than a stale pointer.
        return movers.count(key) ? reinterpret_cast<Mover*>(static_cast<uintptr_t>(key) * 16) : nullptr;
    }
    u32 mover_unit(const Mover* mover) const override {
        auto it = movers.find(static_cast<u32>(reinterpret_cast<uintptr_t>(mover) / 16));
        // 0 stands for no unit, the answer for a mover that is null or already destroyed.
        return it == movers.end() ? 0 : it->second.unit;
    }
    i32 mover_flow_input(const Mover* mover, u32 which) const override {
        auto it = movers.find(static_cast<u32>(reinterpret_cast<uintptr_t>(mover) / 16));
        // An unknown mover gives -1; otherwise which 0 selects the actor input and any other value
        // the mover input.
        return it == movers.end() ? -1 : which == 0 ? it->second.hit_actor : it->second.hit_mover;
    }
    struct MoverRecord {
        u32 unit;
        i32 hit_actor, hit_mover;
    };
    std::map<u32, MoverRecord> movers;
    void ignore_collision(Actor*, Actor*) override { log.push_back("ignore_collision"); }
    void take_events(Array<u8>& out) override {
        // The bytes are appended to what out already holds and then cleared here, so each event is
        // delivered once.
        for (u8 b : events)
            out.push_back(b);
        events.clear();
    }
    // Actor handles are the serials of the actors made; owners are recorded.
    Actor* resolve_actor(u32 handle) override {
        auto it = owners.find(handle);
        return it == owners.end() ? nullptr : reinterpret_cast<Actor*>(static_cast<uintptr_t>(handle) * 16);
    }
    u32 actor_unit(const Actor* actor) const override {
        auto it = owners.find(static_cast<u32>(reinterpret_cast<uintptr_t>(actor) / 16));
        // 0 means either an unknown actor or a trigger; resolve_actor tells them apart, since it
        // finds only live ones.
        return it == owners.end() ? 0 : it->second;
    }
    void add_event(u32 kind, std::vector<u32> payload) {
        // An event is an 8-byte header, payload size in bytes and then kind, followed by the
        // payload words. Three words give a size of 12 and 20 bytes in the stream; an empty
        // payload leaves just the header.
        const u32 header[2] = {static_cast<u32>(payload.size() * 4), kind};
        const u8* h = reinterpret_cast<const u8*>(header);
        events.insert(events.end(), h, h + 8);
        const u8* p = reinterpret_cast<const u8*>(payload.data());
        events.insert(events.end(), p, p + payload.size() * 4);
    }

    std::vector<u8> events;
    std::map<u32, u32> owners;  // actor serial -> unit handle

    // Runs inside update, as the simulation writing actor poses would.
    std::function<void()> during_update;
    std::vector<std::string> log;
    std::vector<Matrix4x4> poses;
    int live_actors = 0, live_joints = 0, live_movers = 0;
    bool awake = false;
    uintptr_t serial = 0;
};

class RecordingPhysicsSDK : public PhysicsSDK {
public:
    PhysicsWorld* create_world(Allocator& allocator, LineObject*) override {
        // The world comes from the caller's allocator and is not deleted here. The pointer kept
        // for tests refers to the latest world made and is usable only as long as that world
        // exists.
        world = allocator.make_new<RecordingPhysicsWorld>();
        return world;
    }
    RecordingPhysicsWorld* world = nullptr;
};

class RecordingAnimation : public WorldAnimation {
public:
    void update(f32) override { ++updates; }
    void* create_blender(Unit&, SceneGraph&, const void*) override {
        ++live_blenders;
        // Every blender gets this same non-null address, so blenders are counted but cannot be
        // told apart.
        return &live_blenders;
    }
    void destroy_blender(void*) override { --live_blenders; }
    void stop_blender(void*) override { ++blender_stops; }
    void* create_state_machine(u32 unit, void* blender, const void* resource) override {
        machines.push_back({unit, blender, resource});
        // The element's address serves as the machine handle. This relies on std::list, whose
        // elements stay put when others are added or removed; a vector could move them and break
        // handles already given out.
        return &machines.back();
    }
    void destroy_state_machine(void* machine) override {
        for (auto it = machines.begin(); it != machines.end(); ++it)
            if (&*it == machine) {
                machines.erase(it);
                return;
            }
    }
    // Every event is logged with its machine; those of machines made here
    // also with their unit.
    void trigger_animation_event(void* machine, u32 event_id) override {
        // Logged even for an unknown machine, so machine_events can be longer than triggered.
        machine_events.push_back({machine, event_id});
        for (const Machine& made : machines)
            if (&made == machine)
                triggered.push_back({made.unit, event_id});
    }
    // Hands out the double's own array; a test fills event_stream, and nothing here empties it.
    Array<u8>* events() override { return &event_stream; }
    // Simple animations keyed by their node group, as the player keys them.
    void play_simple_animation(SceneGraph&, const AnimationClip&, const i32* nodes, u32,
                               const SimpleAnimationParameters& p) override {
        // The key is the address of the node array, not its contents. Playing again on the same
        // array replaces the parameters and time but still adds to plays.
        Playing& playing = simple[nodes];
        playing.parameters = p;
        // FLT_MAX marks a start time that was not given, and playback then begins at from: with
        // from 1, a start of 0.5 gives 0.5 and FLT_MAX gives 1. The time stays there, as update
        // does not advance it.
        playing.time = p.start != FLT_MAX ? p.start : p.from;
        ++plays;
    }
    void stop_simple_animation(const SceneGraph&, const i32* nodes) override { simple.erase(nodes); }
    void stop_simple_animations(const SceneGraph&) override { simple.clear(); }
    bool simple_animation_playing(const SceneGraph&, const i32* nodes) const override { return simple.count(nodes); }
    f32 simple_animation_time(const SceneGraph&, const i32* nodes) const override {
        auto it = simple.find(nodes);
        // Nodes with nothing playing report time 0, as does an animation that starts at 0;
        // simple_animation_playing separates the two.
        return it == simple.end() ? 0 : it->second.time;
    }
    f32 simple_animation_speed(const SceneGraph&, const i32* nodes) const override {
        auto it = simple.find(nodes);
        return it == simple.end() ? 0 : it->second.parameters.speed;
    }
    // The same length for any clip, set by the test.
    f32 animation_length(const AnimationClip&) const override { return length; }
    // Ends the animation on nodes as the player does: removed, then its
    // callback runs.
    void complete(const i32* nodes) {
        auto it = simple.find(nodes);
        if (it == simple.end())
            return;
        // Copied because erase destroys the entry. Erasing before the callback lets it start a new
        // animation on the same nodes without having that one removed.
        SimpleAnimationParameters p = it->second.parameters;
        simple.erase(it);
        if (p.end_callback)
            p.end_callback(p.callback_data);
    }

    struct Playing {
        SimpleAnimationParameters parameters;
        f32 time = 0;
    };
    int plays = 0;
    f32 length = 3.0f;
    std::map<const i32*, Playing> simple;
    std::vector<std::pair<void*, u32>> machine_events;
    struct Machine {
        u32 unit;
        void* blender;
        const void* resource;
    };
    int updates = 0;
    int live_blenders = 0;
    int blender_stops = 0;
    std::list<Machine> machines;  // the live ones, in creation order
    std::vector<std::pair<u32, u32>> triggered;  // {unit, event id}
    Array<u8> event_stream{default_allocator()};
};

// Particle calls recorded; ids count from 1.
class RecordingServices : public WorldServices {
public:
    u32 create_particles(const Id64& effect, const Matrix4x4& pose) override {
        created.push_back({effect, pose});
        // The size after the push is the id, so the effect with id n is created[n - 1]. Destroying
        // only notes the id and leaves created alone, so ids are not reused.
        return static_cast<u32>(created.size());
    }
    void link_particles(u32 id, Unit&, i32 node, const Matrix4x4& offset) override {
        links.push_back({id, node, offset});
    }
    void stop_spawning_particles(u32 id) override { stopped.push_back(id); }
    void destroy_particles(u32 id) override { destroyed.push_back(id); }

    struct Created {
        Id64 effect;
        Matrix4x4 pose;
    };
    struct Link {
        u32 id;
        i32 node;
        Matrix4x4 offset;
    };
    std::vector<Created> created;
    std::vector<Link> links;
    std::vector<u32> stopped, destroyed;
};

// Plays the render side: applies a filled frame as the render world would
// (creations, block 0, matrix blocks, destructions), keeps the render objects
// by handle, records what it saw and resets the frame.
class FrameConsumer {
public:
    struct Seen {
        u32 creations = 0, destructions = 0, matrix_messages = 0, matrix_entries = 0, line_dispatches = 0;
        u32 blocks_in_use = 0;
        std::vector<u32> created_types;
    };

    explicit FrameConsumer(RenderWorldProxy& proxy) : proxy_(proxy) {}
    ~FrameConsumer() {
        // Deletes the objects that no frame destroyed. The allocator from the last applied frame
        // must therefore outlive this consumer; if apply never ran, the map it fills is empty and
        // no allocator is needed.
        for (auto& [handle, object] : objects)
            object_allocator(object).delete_object(object);
    }

    // Applies the proxy's current frame and resets it.
    Seen apply() {
        StateReflectionFrame& frame = *proxy_.frame();
        Seen seen;
        seen.blocks_in_use = frame.blocks_in_use;
        // Kept beyond this call because later destructions and the destructor free objects through
        // it.
        allocator_ = frame.render_object_allocator;
        // Objects of the render world's own streams (a particle world's
        // messages share them; this consumer does not play those).
        const auto render_world_message = [](const CommandStream::Message& m, u32 kind) {
            u32 type;
            std::memcpy(&type, m.payload, sizeof type);
            // The first payload word is the type the message is addressed to, so kind alone is not
            // enough to pick out a message.
            return m.kind == kind && type == render_object_type_render_world;
        };
        walk(frame.first_stream, [&](CommandStream::Message& m) {
            if (!render_world_message(m, creation_message_kind))
                return;
            // A creation payload holds the addressed type, the new object's handle and its type as
            // three words, then the object pointer at byte 12. That offset is not a multiple of 8,
            // so the pointer is copied out with memcpy rather than read in place.
            u32 words[3];
            std::memcpy(words, m.payload, sizeof words);
            RenderObject* object;
            std::memcpy(&object, static_cast<u8*>(m.payload) + 12, sizeof object);
            // From here the consumer owns the object, until a destruction message or its own
            // destructor deletes it.
            objects[words[1]] = object;
            ++seen.creations;
            seen.created_types.push_back(words[2]);
        });
        // Blocks run after the creations, so a matrix message can address an object created in the
        // same frame.
        for (u32 b = 0; b < frame.blocks_in_use; ++b) {
            walk(frame.block(b), [&](CommandStream::Message& m) {
                u32 words[2];
                std::memcpy(words, m.payload, sizeof words);
                if (words[0] == render_object_type_line_object_drawer) {
                    ++seen.line_dispatches;
                    // Copied because the frame is reset before the test gets to look at the
                    // message.
                    line_messages.push_back(std::vector<u8>(static_cast<u8*>(m.payload),
                                                            static_cast<u8*>(m.payload) + m.payload_size));
                } else if (words[0] == render_object_type_scene_graph) {
                    ++seen.matrix_messages;
                    u32 count;
                    // The entry count follows the type and handle, at byte 8. It is added up even
                    // if apply_matrices then refuses the message.
                    std::memcpy(&count, static_cast<u8*>(m.payload) + 8, 4);
                    seen.matrix_entries += count;
                    // Objects persist between frames, so the graph may come from an earlier one;
                    // at throws for a handle that was never created or is already destroyed.
                    auto* graph = static_cast<RenderSceneGraph*>(objects.at(words[1]));
                    if (!graph->apply_matrices(m.payload, m.payload_size))
                        ++rejected;
                }
            });
        }
        // Destructions come last, so an object still receives this frame's matrices before it
        // goes. One for an unknown handle deletes nothing but is counted.
        walk(frame.late_stream, [&](CommandStream::Message& m) {
            if (!render_world_message(m, destruction_message_kind))
                return;
            u32 words[2];
            std::memcpy(words, m.payload, sizeof words);
            auto it = objects.find(words[1]);
            if (it != objects.end()) {
                allocator_->delete_object(it->second);
                objects.erase(it);
            }
            ++seen.destructions;
        });
        frame.reset();
        return seen;
    }

    // Throws for an unknown handle. The cast is unchecked, so the handle must belong to a scene
    // graph.
    RenderSceneGraph* scene_graph(u32 handle) { return static_cast<RenderSceneGraph*>(objects.at(handle)); }

    std::map<u32, RenderObject*> objects;
    std::vector<std::vector<u8>> line_messages;
    u32 rejected = 0;

private:
    template <class F>
    static void walk(CommandStream& stream, F f) {
        // read_message fills m and returns the offset of the next message, so the walk ends when
        // that reaches the stream's end; an empty stream calls f zero times.
        for (u32 o = stream.start(); o < stream.end();) {
            CommandStream::Message m;
            o = stream.read_message(o, m);
            f(m);
        }
    }
    Allocator& object_allocator(RenderObject*) { return *allocator_; }

    RenderWorldProxy& proxy_;
    Allocator* allocator_ = nullptr;
};

}  // namespace torven::test
