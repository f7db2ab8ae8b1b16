// The world's side of its particle effects: the feedback the render side's
// particle job left since the last frame, answered on the main thread.

#include <algorithm>
#include <cstring>

#include "foundation/memory/temp_allocator.h"
#include "world/particle_height_grid.h"
#include "world/particle_world.h"
#include "world/line_object.h"
#include "world/world.h"

namespace torven {

namespace {

// Passed as the callback to fill_height_grid below; the cast is unchecked, so grid must point to a
// ParticleHeightGrid.
void fill_grid(void* grid, PhysicsWorld* physics, f32 z) {
    ParticleHeightGrid::fill_by_raycasts(*static_cast<ParticleHeightGrid*>(grid), physics, z);
}

}  // namespace

void World::process_particle_feedback() {
    // The qualifier is needed: inside the member, the unqualified name would find the member
    // itself.
    if (particle_world_)
        torven::process_particle_feedback(*particle_world_, physics_world_, permanent_lines_);
}

void process_particle_feedback(ParticleWorld& particles, PhysicsWorld* physics, LineObject* lines) {
    TempAllocator scratch;
    Array<u8> records(scratch);
    particles.take_feedback(records);
    const u8* at = records.data();
    const u8* end = at + records.size();
    while (end - at >= 8) {
        u32 header[2];
        // Headers and fields are copied out because payload sizes vary, so a record may start at
        // an unaligned address.
        std::memcpy(header, at, sizeof header);
        // A payload running past the end stops the walk: with 20 bytes left, a size of 13 exceeds
        // the 12 after the header.
        if (header[0] > static_cast<u64>(end - at) - 8)
            break;
        const u8* payload = at + 8;
        const u32 size = header[0];
        // Advancing before the kind is tested lets unknown or undersized records be skipped.
        at += 8 + size;
        if (header[1] == particle_feedback_height_grid && size >= particle_height_grid_request_size) {
            u64 key;
            f32 z;
            std::memcpy(&key, payload, 8);
            std::memcpy(&z, payload + 8, 4);
            particles.fill_height_grid(key, physics, z, &fill_grid);
        } else if (header[1] == particle_feedback_debug_lines && size >= 4) {
            u32 n;
            std::memcpy(&n, payload, 4);
            // The stored count is capped by what the payload holds, 24 bytes per line: size 52
            // allows (52 - 4) / 24 = 2. Null lines draws none.
            n = lines ? std::min<u32>(n, (size - 4) / 24) : 0;
            for (u32 i = 0; i < n; ++i) {
                Vector3 ends[2];
                std::memcpy(ends, payload + 4 + 24 * i, sizeof ends);
                lines->add_line(particle_debug_line_colour, ends[0], ends[1]);
            }
        }
    }
}

}  // namespace torven
