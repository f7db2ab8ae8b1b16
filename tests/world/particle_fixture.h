#pragma once
// Particle resources written from their text description, opened through the
// checked view, and systems made from them on the default allocator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/particles_writer.h"
#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "world/particle_resource.h"
#include "world/particle_system.h"

namespace torven::test {

// The resource bytes of a description (empty, with a test failure, when the
// writer refuses it). Kept in u32 words so the block is 4-byte aligned.
struct ParticleResource {
    explicit ParticleResource(const std::string& text) {
        std::vector<u8> bytes;
        std::string why;
        EXPECT_TRUE(content::write_particles_source(text, bytes, &why)) << why;
        size = static_cast<u32>(bytes.size());
        words.resize((bytes.size() + 3) / 4);
        if (!bytes.empty())
            std::memcpy(words.data(), bytes.data(), bytes.size());
        EXPECT_TRUE(view.open(words.data(), size)) << view.error();
    }
    u8* bytes() { return reinterpret_cast<u8*>(words.data()); }
    ParticleSystemView system(u32 index) const {
        ParticleSystemView s{};
        EXPECT_TRUE(view.system(index, s));
        return s;
    }
    const BillboardDescription& billboard(u32 system_index, u32 visualiser = 0) const {
        ParticleVisualiserView v{};
        EXPECT_TRUE(view.visualiser(system(system_index), visualiser, v));
        return *v.description;
    }

    std::vector<u32> words;
    u32 size = 0;
    ParticleResourceView view;
};

// A system of a resource, freed with the fixture.
struct SystemHolder {
    SystemHolder(const ParticleResource& resource, u32 index)
        : system(ParticleSystem::create(default_allocator(), resource.system(index))) {}
    ~SystemHolder() { ParticleSystem::destroy(default_allocator(), system); }
    ParticleSystem* operator->() { return system; }
    ParticleSystem* system;
};

inline ParticleVector* vectors(ParticleSystem* s, u32 ch) { return reinterpret_cast<ParticleVector*>(s->channel(ch)); }
inline f32* floats(ParticleSystem* s, u32 ch) { return reinterpret_cast<f32*>(s->channel(ch)); }

}  // namespace torven::test
