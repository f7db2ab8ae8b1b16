// Arbitrary bytes as a physics_properties resource; when it loads, the rest
// drives unit actor records through from_unit_actor and actor creation, and
// joint records (with the type's parameters) through create_joint.
//
// Input: u32 properties size, the properties, then records of 32 words each:
// word 0 picks the kind (even: an actor, odd: a joint).

#include <cstdint>
#include <cstring>

#include "foundation/memory/memory.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "world/unit_resource.h"

using namespace torven;

namespace {

struct Setup {
    Setup() : allocator(memory_init()), sdk(nullptr) {}
    Allocator* allocator;
    PhysicsSDKHolder sdk;
};

void actor_record(SimulatedPhysicsWorld& world, const u32* words, Array<Actor*>& made) {
    UnitActor record(default_allocator());
    record.name_id = words[1];
    record.template_id = words[2];
    record.pose = matrix4x4_identity();
    for (u32 i = 0; i < 5; ++i)
        record.flow_inputs[i] = static_cast<i32>(words[3 + i]);
    for (u32 s = 0; s < 3; ++s) {
        const u32* w = words + 8 + 8 * s;
        UnitShape shape(default_allocator());
        shape.kind = w[0];
        shape.material_id = w[1];
        shape.template_id = w[2];
        shape.pose = matrix4x4_identity();
        std::memcpy(&shape.pose.m[3][0], w + 3, 12);
        // Mesh shapes carry no mesh here: their dimension words stay zero.
        if (shape.kind < 3)
            std::memcpy(shape.size, w + 6, 8);
        record.shapes.push_back(shape);
    }
    ActorDescription description(default_allocator());
    if (ActorDescription::from_unit_actor(record, description))
        made.push_back(world.create_actor(description, record.pose, nullptr));
}

void joint_record(SimulatedPhysicsWorld& world, const u32* words, const Array<Actor*>& made) {
    u32 joint[30];
    f32 params[15];
    std::memcpy(joint, words + 1, sizeof joint);
    std::memcpy(params, words + 1, sizeof params);
    joint[29] = words[31] & 15u;  // types 0-15: 8-15 must be refused
    Actor* a = made.size() > 0 ? made[words[0] % made.size()] : nullptr;
    world.create_joint(joint, params, a, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 4)
        return 0;
    u32 length;
    std::memcpy(&length, data, 4);
    if (length > size - 4)
        length = static_cast<u32>(size - 4);
    PhysicsProperties* properties = load_physics_properties(data + 4, length, default_allocator());
    if (!properties)
        return 0;
    bring_in_physics_properties(properties);
    {
        PhysicsWorld* base = setup.sdk.create_world(default_allocator(), nullptr);
        auto& world = *static_cast<SimulatedPhysicsWorld*>(base);
        Array<Actor*> made(default_allocator());
        const std::uint8_t* at = data + 4 + length;
        size_t left = size - 4 - length;
        for (u32 n = 0; left >= 128 && n < 16; ++n, at += 128, left -= 128) {
            u32 words[32];
            std::memcpy(words, at, sizeof words);
            if (words[0] & 1u)
                joint_record(world, words, made);
            else
                actor_record(world, words, made);
        }
        world.update(1.0f / 60.0f);
        setup.sdk.destroy_world(default_allocator(), base);
    }
    bring_out_physics_properties();
    unload_physics_properties(properties, default_allocator());
    return 0;
}
