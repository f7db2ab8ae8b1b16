/*
 * Tests particle resources from their text description through to vertices. Most tests write a
 * short description, open it through the checked view, make a system of it, set channel values by
 * hand, run one step and compare the channels, events or vertices with numbers worked out from the
 * operator's arguments. Others damage or overload a resource and expect the view to refuse it, or
 * call the curve, noise and height grid functions directly. Channels are addressed by byte offset,
 * so a description and the offsets its test uses must change together.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/containers/random.h"
#include "support/memory_environment.h"
#include "world/particle_curve.h"
#include "world/particle_fixture.h"
#include "world/particle_height_grid.h"
#include "world/particle_noise.h"
#include "world/particle_operators.h"

namespace torven {
namespace {

using test::floats;
using test::ParticleResource;
using test::SystemHolder;
using test::vectors;

constexpr Matrix4x4 identity = matrix4x4_identity();

// position 0, velocity 16, age 32, lifetime 36.
const char* const basic_channels = R"(
channel position vector
channel velocity vector
channel age float
channel lifetime float
)";

// Puts the four basic channels ahead of body. A channel that body declares first therefore starts
// at offset 40, which is where the tests below look for hits, last and previous.
std::string system_text(const std::string& body, u32 capacity = 16) {
    return "duration 2\nsystem main\ncapacity " + std::to_string(capacity) + "\n" + basic_channels + body;
}

// ---- resource view ----

TEST(ParticleResourceView, DecodesWhatTheWriterWrote) {
    // The expected numbers follow from the text. Position and size take 16 + 4 = 20 bytes, and so
    // does a vertex of float3 and float2. The pose keeps its translation in row 3, so the z of 3
    // is m[3][2].
    ParticleResource r(R"(
duration 3.5
system a
capacity 40
translation 1 2 3
channel position vector
channel size float
spawn zero position 16
simulate emit_bursts [0:5,1:5] b
simulate turbulence position size size 1 1,0,0,0 1,0,0,0 0 0,0,0 [0:1]
billboard sort material=9
element position float3 0 pos
element texcoord float2 1 rot
visualise copy_vector position pos
visualise copy_float size rot+4
system b
capacity 8
channel position vector
)");
    ASSERT_TRUE(r.view.valid());
    EXPECT_EQ(r.view.duration(), 3.5f);
    ASSERT_EQ(r.view.system_count(), 2u);
    const ParticleSystemView a = r.system(0);
    EXPECT_EQ(a.capacity, 40u);
    EXPECT_EQ(a.channel_count, 2u);
    EXPECT_EQ(a.stride, 20u);
    EXPECT_EQ(a.channel_offsets[1], 16u);
    EXPECT_EQ(a.local_pose.m[3][2], 3.0f);
    EXPECT_EQ(a.spawn.count, 1u);
    EXPECT_EQ(a.simulate.count, 2u);
    EXPECT_EQ(a.state_size, 16u);
    EXPECT_EQ(a.billboard_count, 1u);
    const BillboardDescription& d = r.billboard(0);
    EXPECT_EQ(d.material_key, 9u);
    EXPECT_EQ(d.sort, 1u);
    EXPECT_EQ(d.element_count, 2u);
    EXPECT_EQ(d.vertex_stride, 20u);
    EXPECT_EQ(d.visualise_count, 2u);
    EXPECT_EQ(billboard_position_offset(d), 0);
    EXPECT_EQ(r.system(1).capacity, 8u);

    // The count limits the search: with both keys the billboard's 9 is found, with one only 3 is
    // looked at.
    const u32 keys[] = {3, 9};
    EXPECT_TRUE(r.view.material_keys_present(keys, 2));
    EXPECT_FALSE(r.view.material_keys_present(keys, 1));
}

TEST(ParticleResourceView, SizesTheHeightGridState) {
    ParticleResource r(system_text("channel hits float\nsimulate height_grid_collision position velocity hits 0.5 0 0 "
                                   "10 5 3\nsimulate emit_by_rate 1 [0:1] 0\n"));
    // The grid's marker, header and 5 x 5 heights take 124 bytes and emit_by_rate another 8, which
    // makes 132.
    EXPECT_EQ(r.system(0).state_size, 4u + 20u + 4u * 25u + 8u);
}

// One corruption of a valid block per row; each must be refused.
struct Corruption {
    const char* what;
    u32 offset;  // from the first system block (8)
    u32 value;
};

// Starts from one valid block and changes one word at a time, so a refusal can only come from that
// word. The description has few operators, but between them they carry a channel offset, a system
// target, a grid resolution, a trail density and a vertex offset to spoil.
TEST(ParticleResourceView, RefusesMalformedBlocks) {
    const std::string text = system_text(R"(
channel hits float
spawn random_float lifetime 1 2
simulate age_and_kill age lifetime
simulate emit_by_rate 5 [0:1] 0
simulate height_grid_collision position velocity hits 0.5 0 0 4 3 2
simulate trail_by_distance position velocity 2 0 velocity 1
billboard
element position float3 0 pos
visualise copy_vector position pos
)");
    const ParticleResource good(text);
    ASSERT_TRUE(good.view.valid());
    // These offsets add up the record sizes in the order of the text above, a kind word plus
    // operands each time. The random float takes 16 bytes, so simulate starts at 140; the 12 bytes
    // of age_and_kill put emit at 152, grid at 244, trail at 284 and the description at 316.
    // Adding, removing or moving an operator in the text shifts them all.
    const u32 spawn_record = 124 + 4;            // the random float's channel field
    const u32 simulate = 124 + 16;               // the first simulate operator
    const u32 emit = simulate + 12;              // emit by rate
    const u32 grid = emit + 4 + 88;              // height grid collision
    const u32 trail = grid + 4 + 36;             // trail by distance
    const u32 billboard = trail + 4 + 24 + 4;    // the description
    // The values sit just outside what this block allows. Float channel offset 8 falls inside
    // position, system target 1 names a second system where there is only one, and vertex offset 8
    // would run a 12-byte vector past the 12-byte stride. The huge capacity makes capacity x
    // stride overflow 32 bits.
    const Corruption rows[] = {
        {"system count", ~0u - 3, 1000},
        {"channel count", 4, 17},
        {"stride", 8, 52},
        {"channel size", 12, 3},
        {"capacity x stride", 0, 0x7fffffff},
        {"spawn offset", 96, 4000},
        {"spawn count", 92, 1000},
        {"operator kind", simulate, 40},
        {"float channel offset", spawn_record, 8},
        {"vector op on a float channel", trail + 4, 32},
        {"system target", emit + 4 + 84, 1},
        {"state too small", 108, 8},
        {"grid resolution 1", grid + 4 + 28, 1},
        {"grid too large", grid + 4 + 28, 70000},
        {"trail density 0", trail + 4 + 8, 0},
        {"block size", 120, 3},
        {"visualiser offset", 116, 2},
        {"vertex elements", billboard + 8, 11},
        {"vertex stride", billboard + 212, 4},
        {"vertex offset", billboard + 228 + 4 + 4, 8},
        {"visualise offset", billboard + 220, 100000},
    };
    for (const Corruption& row : rows) {
        std::vector<u32> words = good.words;
        u8* bytes = reinterpret_cast<u8*>(words.data());
        // The system count lies in the header, before the first system block, so its row carries a
        // marker value in place of an offset and is sent to byte 4.
        const u32 at = row.offset == ~0u - 3 ? 4 : 8 + row.offset;
        // Keeps the write below inside the copy if the layout offsets go out of step with the
        // text.
        ASSERT_LE(at + 4, good.size) << row.what;
        std::memcpy(bytes + at, &row.value, 4);
        ParticleResourceView view;
        EXPECT_FALSE(view.open(bytes, good.size)) << row.what;
        EXPECT_STRNE(view.error(), "") << row.what;
    }
    // Every truncation is refused too, and a misaligned copy.
    for (u32 size = 0; size < good.size; ++size) {
        ParticleResourceView view;
        EXPECT_FALSE(view.open(good.words.data(), size)) << size;
    }
    // The bytes are the valid ones, moved up by one, so only the alignment can be the reason for
    // the refusal.
    std::vector<u8> shifted(good.size + 1);
    std::memcpy(shifted.data() + 1, good.words.data(), good.size);
    ParticleResourceView view;
    EXPECT_FALSE(view.open(shifted.data() + 1, good.size));
    // The first word is the duration, which must not be NaN.
    const f32 nan = std::nanf("");
    std::vector<u32> words = good.words;
    std::memcpy(words.data(), &nan, 4);
    EXPECT_FALSE(view.open(words.data(), good.size));
}

// A small block must not buy an update that stalls the engine: what one
// update asks for is bounded when the block opens.
TEST(ParticleResourceView, RefusesEffectsThatAskTooMuchOfOneUpdate) {
    // Work is counted from the capacity, not from live particles, because the check runs when the
    // block opens. Five operators over 1,000,000 particles make 5,000,000 steps, above the limit
    // of 4,194,304; over 500,000 they make 2,500,000 and pass.
    const std::string five_operators =
        "simulate age_and_kill age lifetime\nsimulate integrate position velocity\n"
        "simulate constant_acceleration velocity 0,0,-9.8\nsimulate wrap_to_box position -1,-1,-1 1,1,1\n"
        "simulate ground_bounce position velocity 0 0.5 0\n";
    // Used with a capacity of 1, so the particle count adds next to nothing and the number of
    // trail operators alone decides.
    const auto trails = [](u32 count) {
        std::string text = "channel last vector\n";
        for (u32 i = 0; i < count; ++i)
            text += "simulate trail_by_distance position last 1 main velocity 0\n";
        return text;
    };
    const auto grid = [](u32 resolution) {
        return "channel hits float\nsimulate height_grid_collision position velocity hits 0.5 0 0 4 " +
               std::to_string(resolution) + " 2\n";
    };
    const struct {
        const char* label;
        std::string text;
        bool valid;
    } cases[] = {
        {"a million particles through five operators", system_text(five_operators, 1000000), false},
        {"half a million through five", system_text(five_operators, 500000), true},
        {"257 trail operators", system_text(trails(257), 1), false},
        {"255 trail operators", system_text(trails(255), 1), true},
        {"a height grid of 257 x 257 raycasts", system_text(grid(257)), false},
        {"a height grid of 256 x 256", system_text(grid(256)), true},
    };
    for (const auto& c : cases) {
        std::vector<u8> bytes;
        std::string why;
        // The writer has to accept even the oversized descriptions, so that the refusal under test
        // comes from the view.
        ASSERT_TRUE(content::write_particles_source(c.text, bytes, &why)) << c.label << ": " << why;
        std::vector<u32> words((bytes.size() + 3) / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        ParticleResourceView view;
        EXPECT_EQ(view.open(words.data(), static_cast<u32>(bytes.size())), c.valid) << c.label << ": " << view.error();
    }
    // The effect the fuzzer found: 720,912 particles through every program.
    std::FILE* file = std::fopen(VANTOR_PARTICLE_EFFECT_SEEDS "/slow_update.seed", "rb");
    ASSERT_NE(file, nullptr);
    std::vector<u32> words(1024);
    const u32 size = static_cast<u32>(std::fread(words.data(), 1, words.size() * 4, file));
    std::fclose(file);
    ParticleResourceView view;
    EXPECT_FALSE(view.open(words.data(), size));
    // The exact message shows that the block was refused for its workload and not as malformed or
    // cut short.
    EXPECT_STREQ(view.error(), "the systems ask for more than 4194304 particle-operator steps per update");
}

// Each row breaks one rule of the text format. The writer must fail and its message must mention a
// line, so that an author can find the mistake.
TEST(ParticlesWriter, RefusesBadDescriptions) {
    const char* rows[] = {
        "capacity 4",                                                  // no system
        "system a\nchannel p vector\nspawn random_float q 0 1",        // unknown channel
        "system a\nchannel p vector\nspawn random_float p 0",          // argument count
        "system a\nchannel p vector\nsimulate emit_by_rate 1 [0:1] b",  // unknown system
        "system a\nchannel p vector\nvisualise copy_vector p 0",       // no billboard
        "system a\nchannel p bytes",                                   // channel kind
        "system a\nspawn explode",                                     // unknown operator
        "system a\nchannel p vector\nsimulate emit_by_rate 1 [1:1,0:2] a",  // keys out of order
    };
    for (const char* text : rows) {
        std::vector<u8> out;
        std::string why;
        EXPECT_FALSE(content::write_particles_source(text, out, &why)) << text;
        EXPECT_NE(why.find("line"), std::string::npos) << why;
    }
}

// ---- curves and noise ----

TEST(ParticleCurve, EdgeCases) {
    ParticleCurve flat{};
    for (int i = 0; i < 10; ++i)
        flat.values[i] = static_cast<f32>(i + 1);
    EXPECT_EQ(evaluate_curve(flat, 0.5f), 10.0f);  // all times 0: the last value past 0
    EXPECT_EQ(evaluate_curve(flat, 0.0f), 1.0f);

    // Times run from 1 to 10 and values from 0 to 90, so 9.75 lies three quarters of the way from
    // 80 to 90 and gives 87.5. Times before the first key or after the last hold the end value.
    ParticleCurve ramp{};
    for (int i = 0; i < 10; ++i) {
        ramp.times[i] = 1.0f + static_cast<f32>(i);
        ramp.values[i] = static_cast<f32>(10 * i);
    }
    const struct {
        f32 t, expected;
    } rows[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.5f, 5.0f}, {2.0f, 10.0f}, {9.75f, 87.5f}, {10.0f, 90.0f}, {11.0f, 90.0f}};
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ(evaluate_curve(ramp, row.t), row.expected) << row.t;

    ParticleCurve3 colour{};
    for (int i = 0; i < 10; ++i) {
        colour.times[i] = static_cast<f32>(i);
        colour.values[i] = {static_cast<f32>(i), 0, -static_cast<f32>(i)};
    }
    const Vector3 c = evaluate_curve3(colour, 2.25f);
    EXPECT_FLOAT_EQ(c.x, 2.25f);
    EXPECT_FLOAT_EQ(c.z, -2.25f);
}

TEST(ParticleNoise, HashAndBlend) {
    // 6 is 3 xor 5. The products are unsigned 32-bit, and the factor 2^-31 less 1 maps the whole
    // range onto -1 to 1: x is 1023891373 x 2^-31 - 1, about -0.523.
    const Vector3 h = noise_hash(3, 5);  // k = 6
    EXPECT_FLOAT_EQ(h.x, static_cast<f32>(6u * 1664525u + 1013904223u) * 0x1p-31f - 1.0f);
    EXPECT_FLOAT_EQ(h.y, static_cast<f32>(6u * 389569705u + 1196435762u) * 0x1p-31f - 1.0f);
    EXPECT_EQ(h.z, 0.0f);
    // At a whole number the noise is the hash itself, and half way between two it is their mean.
    EXPECT_FLOAT_EQ(value_noise(4.0f, 9).x, noise_hash(4, 9).x);
    const Vector3 mid = value_noise(4.5f, 9);
    EXPECT_FLOAT_EQ(mid.x, 0.5f * (noise_hash(4, 9).x + noise_hash(5, 9).x));
    const f32 weights[2] = {1.0f, 0.5f}, frequencies[2] = {1.0f, 2.0f};
    // Each octave scales the input by its frequency and the result by its weight. The second one
    // samples at 1.25 x 2 = 2.5 and uses seed 6 instead of 7, so the octaves do not repeat one
    // another.
    const Vector3 sum = fractal_noise(1.25f, 2, weights, frequencies, 7);
    EXPECT_FLOAT_EQ(sum.x, value_noise(1.25f, 7).x + 0.5f * value_noise(2.5f, 6).x);
}

// ---- spawn ----

TEST(ParticleSpawn, ClampsToCapacity) {
    // With a capacity of 8, the first spawn takes five slots, the second gets three of the ten it
    // asks for and the third gets none.
    ParticleResource r(system_text("spawn random_float lifetime 1 2\n", 8));
    SystemHolder s(r, 0);
    u32 seed = 1;
    s->spawn(identity, {0, 0, 0}, {0, 0, 0}, 5, seed);
    EXPECT_EQ(s->live_count, 5u);
    s->spawn(identity, {0, 0, 0}, {0, 0, 0}, 10, seed);
    EXPECT_EQ(s->live_count, 8u);
    const u32 before = seed;
    s->spawn(identity, {0, 0, 0}, {0, 0, 0}, 10, seed);
    EXPECT_EQ(s->live_count, 8u);
    EXPECT_EQ(seed, before);  // no slot, no draw
}

// Repeats the generator by hand to pin the order of draws. An operator runs over all new particles
// before the next one starts, so both lifetimes are drawn first, then both ages, then three
// numbers per point. Changing that order changes the look of content that depends on a seed.
TEST(ParticleSpawn, DrawsInOrderFromTheSeed) {
    ParticleResource r(system_text("spawn random_float lifetime 10 20\nspawn random_integer age 1 3\n"
                                   "spawn random_point_in_box position 0,0,0 1,2,4\nspawn spawn_vector velocity\n"));
    SystemHolder s(r, 0);
    u32 seed = 42;
    Matrix4x4 pose = identity;
    // A translation that must not show in the result: x is expected at px + 5, not px + 105.
    pose.m[3][0] = 100.0f;
    s->spawn(pose, {5, 6, 7}, {1, 2, 3}, 2, seed);
    u32 x = 42;
    const auto draw = [&] {
        x = x * 1664525u + 1013904223u;
        return static_cast<f32>(static_cast<f64>(x) * 0x1p-32);
    };
    // Declarators in one declaration are evaluated from left to right, so these draws happen in
    // slot order. Function arguments would not give that guarantee.
    const f32 l0 = 10 + 10 * draw(), l1 = 10 + 10 * draw();
    EXPECT_EQ(floats(s.system, 36)[0], l0);
    EXPECT_EQ(floats(s.system, 36)[1], l1);
    // Random integers from 1 to 3 inclusive: a draw in 0 to 1 is scaled by three, raised by 1 and
    // rounded down.
    const f32 a0 = std::floor(3.0 * draw() + 1), a1 = std::floor(3.0 * draw() + 1);
    EXPECT_EQ(floats(s.system, 32)[0], a0);
    EXPECT_EQ(floats(s.system, 32)[1], a1);
    const f32 px = draw(), py = 2 * draw(), pz = 4 * draw();
    // The spawn position replaces the pose's translation.
    EXPECT_EQ(vectors(s.system, 0)[0].x, px + 5);
    EXPECT_EQ(vectors(s.system, 0)[0].y, py + 6);
    EXPECT_EQ(vectors(s.system, 0)[0].z, pz + 7);
    EXPECT_EQ(vectors(s.system, 16)[1].y, 2.0f);
    EXPECT_EQ(vectors(s.system, 16)[1].w, 0.0f);
    // spawn_vector draws nothing, so after these three the copy has made all ten draws and must
    // equal the seed handed back.
    for (int i = 0; i < 3; ++i)  // slot 1's point
        draw();
    EXPECT_EQ(seed, x);
}

TEST(ParticleSpawn, DirectionsAndFramesAreUnitAndPerpendicular) {
    // random_cone runs second and overwrites velocity, so of the frame only the axis in position
    // is left to check. The cone's speed and angle ranges are single values, which fixes the
    // length at 2 and z at 2 cos 0.3, about 1.911, whatever is drawn.
    ParticleResource r(system_text("spawn random_frame position velocity -1,-1,-1 1,1,1\n"
                                   "spawn random_cone velocity 2 2 0.3 0.3 0,0,1\n"));
    SystemHolder s(r, 0);
    u32 seed = 9;
    s->spawn(identity, {0, 0, 0}, {0, 0, 0}, 16, seed);
    for (u32 i = 0; i < 16; ++i) {
        const ParticleVector a = vectors(s.system, 0)[i];
        const ParticleVector v = vectors(s.system, 16)[i];
        EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 1.0f, 1e-5f);
        // The cone: speed 2 at 0.3 rad from +z.
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 2.0f, 1e-5f);
        EXPECT_NEAR(v.z, 2.0f * std::cos(0.3f), 1e-5f);
    }
}

// ---- simulate ----

struct SimulateRun {
    explicit SimulateRun(ParticleResource& resource) : system(resource, 0), events(default_allocator()) {}
    void step(f32 dt, f32 fraction = 0.0f, const Matrix4x4& pose = identity) {
        events.resize(0);
        system->simulate(dt, fraction, pose, Vector3{0, 0, 0}, events);
    }
    std::vector<ParticleEvent> read() const {
        std::vector<ParticleEvent> out;
        u32 offset = 0;
        ParticleEvent e;
        while (read_particle_event(events, offset, e))
            out.push_back(e);
        // Reading must stop exactly at the end; stopping earlier would mean a record that could
        // not be decoded.
        EXPECT_EQ(offset, events.size());
        return out;
    }
    SystemHolder system;
    Array<u8> events;
};

TEST(ParticleSimulate, AgeAndKillKeepsSurvivorsIntact) {
    ParticleResource r(system_text("simulate age_and_kill age lifetime\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = 6;
    // Four of the six die in a step of 0.1, leaving 1 and 4. A dead slot is refilled by moving a
    // survivor with all its channels, so the order may change. Both ages end at 0.1, which shows
    // that a moved particle is neither skipped nor aged twice.
    const f32 lifetimes[6] = {0.05f, 5, 0.05f, 0.05f, 6, 0.05f};
    for (u32 i = 0; i < 6; ++i) {
        floats(s, 36)[i] = lifetimes[i];
        vectors(s, 0)[i].x = static_cast<f32>(i);
    }
    run.step(0.1f);
    ASSERT_EQ(s->live_count, 2u);
    // Slot 0 took the last survivor examined (4), slot 1 kept 1.
    EXPECT_EQ(vectors(s, 0)[0].x, 4.0f);
    EXPECT_EQ(floats(s, 36)[0], 6.0f);
    EXPECT_EQ(vectors(s, 0)[1].x, 1.0f);
    EXPECT_FLOAT_EQ(floats(s, 32)[0], 0.1f);
    EXPECT_FLOAT_EQ(floats(s, 32)[1], 0.1f);
}

TEST(ParticleSimulate, FrameAnimationCyclesOrHolds) {
    for (const char* cycle : {"yes", "no"}) {
        ParticleResource r(system_text(std::string("simulate frame_animation age 0 3 ") + cycle + " 1\n"));
        SimulateRun run(r);
        run.system->live_count = 1;
        // Frame 4 plus 0.5 gives 4.5. Cycling over the four frames 0 to 3 leaves 0.5; holding
        // stops at the last frame, 3.
        floats(run.system.system, 32)[0] = 4.0f;
        run.step(0.5f);
        EXPECT_FLOAT_EQ(floats(run.system.system, 32)[0], cycle[0] == 'y' ? 0.5f : 3.0f);
    }
}

TEST(ParticleSimulate, WrapToBox) {
    ParticleResource r(system_text("simulate wrap_to_box position -1,-1,-1 1,1,1\n"));
    SimulateRun run(r);
    run.system->live_count = 2;
    // A particle that leaves the box is put on the opposite face and its overshoot is dropped:
    // -1.5 becomes 1, where a modulo would give 0.5.
    vectors(run.system.system, 0)[0] = {-1.5f, 0, 0, 0};
    vectors(run.system.system, 0)[1] = {2.0f, 0, 0, 0};
    run.step(0.1f);
    EXPECT_EQ(vectors(run.system.system, 0)[0].x, 1.0f);
    EXPECT_EQ(vectors(run.system.system, 0)[1].x, -1.0f);
}

// At 10 per second a step of 0.025 s is worth a quarter of a particle, so the fraction must carry
// over between updates. The total may trail the exact amount by less than one particle and must
// not run ahead of it beyond rounding.
TEST(ParticleSimulate, EmitByRateEmitsWholeCounts) {
    ParticleResource r(system_text("simulate emit_by_rate 10 [0:1] main\n"));
    SimulateRun run(r);
    u32 total = 0;
    f32 time = 0.0f;
    for (int i = 0; i < 30; ++i) {
        run.step(0.025f);
        time += 0.025f;
        for (const ParticleEvent& e : run.read()) {
            EXPECT_EQ(e.kind, particle_event_spawn);
            total += e.count;
        }
        EXPECT_LE(static_cast<f32>(total), time * 10.0f + 1e-4f);
        EXPECT_GE(static_cast<f32>(total), time * 10.0f - 1.0f);
    }
}

TEST(ParticleSimulate, EmitBurstsOnePerUpdate) {
    // Two bursts are due at time 0, but an update releases one at most, so the second waits for
    // the next step. The last two of the five steps must add nothing.
    ParticleResource r(system_text("simulate emit_bursts [0:3,0:4,0.5:5] main\n"));
    SimulateRun run(r);
    Matrix4x4 pose = identity;
    pose.m[3][1] = 2.0f;
    std::vector<u32> counts;
    for (int i = 0; i < 5; ++i) {
        run.step(0.2f, 0.0f, pose);
        for (const ParticleEvent& e : run.read()) {
            counts.push_back(e.count);
            EXPECT_EQ(e.position.y, 2.0f);
        }
    }
    EXPECT_EQ(counts, (std::vector<u32>{3, 4, 5}));  // at 0.2, 0.4, 0.6
}

TEST(ParticleSimulate, GroundBounceReflectsAndDamps) {
    ParticleResource r(system_text("simulate ground_bounce position velocity 0.5 0.5 0.2\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = 2;
    vectors(s, 0)[0] = {0, 0, 1.2f, 0};  // below 1 + 0.5
    vectors(s, 16)[0] = {1, 2, -4, 0};
    vectors(s, 0)[1] = {0, 0, 2.0f, 0};  // above
    vectors(s, 16)[1] = {1, 2, -4, 0};
    // The pose's height is the ground level here, so the bounce happens below 1 plus the offset of
    // 0.5. Friction scales the whole velocity by 0.8: x becomes 0.8, y 1.6, and z turns from -4 to
    // 4 x 0.5 x 0.8 = 1.6.
    Matrix4x4 pose = identity;
    pose.m[3][2] = 1.0f;
    run.step(0.1f, 0.0f, pose);
    EXPECT_FLOAT_EQ(vectors(s, 16)[0].x, 0.8f);
    EXPECT_FLOAT_EQ(vectors(s, 16)[0].y, 1.6f);
    EXPECT_FLOAT_EQ(vectors(s, 16)[0].z, 1.6f);
    EXPECT_EQ(vectors(s, 16)[1].z, -4.0f);
}

TEST(ParticleSimulate, TrailByDistanceIsBounded) {
    ParticleResource r(system_text("channel last vector\nsimulate trail_by_distance position last 1 main velocity 0\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = 2;
    // At one point per unit, a move from 0 to 3.5 leaves points at 1, 2 and 3. The last channel
    // then stops at 3, not 3.5, so the remaining half unit counts towards the next update.
    vectors(s, 0)[0] = {3.5f, 0, 0, 0};
    vectors(s, 0)[1] = {1e9f, 0, 0, 0};
    run.step(0.1f);
    const std::vector<ParticleEvent> events = run.read();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].position.x, 1.0f);
    EXPECT_EQ(events[2].position.x, 3.0f);
    EXPECT_EQ(vectors(s, 40)[0].x, 3.0f);
    // The far particle emits a bounded number and restarts at its position.
    EXPECT_LT(events.size(), 3u + 2000u);
    EXPECT_EQ(vectors(s, 40)[1].x, 1e9f);
}

TEST(ParticleSimulate, TrailByDistanceAppendsABoundedNumberOfEventsPerUpdate) {
    // Each particle asks for two points, so together they want four times the limit. The events
    // run out after the first particle_max_trail_events / 2 particles, whose trails end at 2; the
    // others get none and jump to 2.5, so no backlog builds up for later updates.
    const u32 particles = 2 * particle_max_trail_events;
    ParticleResource r(system_text("channel last vector\nsimulate trail_by_distance position last 1 main velocity 0\n",
                                   particles));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = particles;
    for (u32 i = 0; i < particles; ++i)
        vectors(s, 0)[i] = {2.5f, 0, 0, 0};  // two trail points behind each
    run.step(0.1f);
    EXPECT_EQ(run.read().size(), particle_max_trail_events);
    // The first half got their points; the trails of the rest restart where
    // their particles are.
    EXPECT_EQ(vectors(s, 40)[0].x, 2.0f);
    EXPECT_EQ(vectors(s, 40)[particle_max_trail_events / 2 - 1].x, 2.0f);
    EXPECT_EQ(vectors(s, 40)[particle_max_trail_events / 2].x, 2.5f);
    EXPECT_EQ(vectors(s, 40)[particles - 1].x, 2.5f);
}

TEST(ParticleSimulate, FollowLocalSpaceCarriesParticles) {
    ParticleResource r(system_text("simulate follow_local_space position velocity none\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = 1;
    vectors(s, 0)[0] = {1, 0, 0, 0};
    vectors(s, 16)[0] = {1, 0, 0, 0};
    run.step(0.1f);  // stores the pose only
    EXPECT_EQ(vectors(s, 0)[0].x, 1.0f);
    // The translation is in the last row and vectors multiply from the left, so (1, 0, 0) turns
    // into (0, 1, 0) and moves to (5, 1, 0). The velocity is turned but not moved.
    Matrix4x4 turned{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}};  // 90 degrees about z, moved
    run.step(0.1f, 0.0f, turned);
    EXPECT_NEAR(vectors(s, 0)[0].x, 5.0f, 1e-6f);
    EXPECT_NEAR(vectors(s, 0)[0].y, 1.0f, 1e-6f);
    EXPECT_NEAR(vectors(s, 16)[0].y, 1.0f, 1e-6f);
    EXPECT_NEAR(vectors(s, 16)[0].x, 0.0f, 1e-6f);
}

// Two operators that touch different channels share one run. There is no age_and_kill in the
// program, so a change of age can only come from rest_ageing, and the moving particle must stay at
// 1.
TEST(ParticleSimulate, DebugTrailsAndRestAgeing) {
    ParticleResource r(system_text("channel previous vector\nsimulate debug_trails position previous\n"
                                   "simulate rest_ageing age lifetime velocity 0.01 0.5 0.25 3\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    run.step(0.1f);
    EXPECT_TRUE(run.read().empty());  // nothing live, no lines
    s->live_count = 2;
    vectors(s, 0)[1] = {1, 2, 3, 0};
    floats(s, 32)[0] = 1.0f;  // resting, old enough
    floats(s, 36)[0] = 2.0f;
    floats(s, 32)[1] = 1.0f;
    floats(s, 36)[1] = 2.0f;
    vectors(s, 16)[1] = {1, 0, 0, 0};  // moving
    run.step(0.1f);
    const std::vector<ParticleEvent> events = run.read();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, particle_event_debug_lines);
    EXPECT_EQ(events[0].count, 2u);
    Vector3 to;
    // A line is two points of 12 bytes, so this skips the first line and the start of the second
    // to reach the current position of particle 1.
    std::memcpy(&to, events[0].lines + 24 + 12, 12);
    EXPECT_EQ(to.z, 3.0f);
    EXPECT_EQ(vectors(s, 40)[1].z, 3.0f);
    EXPECT_FLOAT_EQ(floats(s, 32)[0], 1.2f);  // + (3 - 1) x 0.1
    EXPECT_EQ(floats(s, 32)[1], 1.0f);
}

// With a fixed process seed, every channel follows the same numbers.
TEST(ParticleSimulate, ChannelValuesMatchGoldens) {
    ParticleResource r(system_text(R"(
spawn random_point_in_box position -0.5,-0.5,0 0.5,0.5,0
spawn random_cone velocity 2 4 0 0.5 0,0,1
spawn random_float lifetime 0.5 1.5
simulate age_and_kill age lifetime
simulate constant_acceleration velocity 0,0,-9.8
simulate turbulence velocity age lifetime 2 0.5,0.25,0,0 1,2,0,0 0.3 1,0,0 [0:1]
simulate integrate position velocity
simulate ground_bounce position velocity 0 0.5 0.1
)"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    // Set before the spawn and the first step, so that numbers drawn by earlier tests cannot
    // change the result. The spawn's own draws follow the separate seed below.
    set_random_state(12345);
    u32 seed = 777;
    Matrix4x4 pose = identity;
    pose.m[3][2] = 1.0f;
    s->spawn(pose, {0, 0, 1}, {0, 0, 0}, 10, seed);
    // Twenty steps make two thirds of a second. Lifetimes start at 0.5, so a particle can die on
    // the way: nine of the ten are left, and slots may hold other particles than at the spawn.
    for (int i = 0; i < 20; ++i)
        run.step(1.0f / 30.0f, 0.0f, pose);
    const struct {
        u32 slot;
        f32 position[3];
        f32 velocity[3];
        f32 age;
    } goldens[] = {
        {0, {-0.239756718f, 0.535832107f, 1.02375698f}, {-0.187707648f, 0.2553882f, 0.269061714f}, 0.666666806f},
        {2, {-0.111623898f, 0.33886379f, 0.94122529f}, {0.0346526057f, 0.193171218f, 0.0968166515f}, 0.666666806f},
        {4, {0.238424197f, -0.143885225f, 0.975405216f}, {0.0395591483f, -0.0635620505f, 0.0970077291f}, 0.666666806f},
        {6, {-0.285450727f, -0.162386075f, 0.969576299f}, {-0.106427118f, -0.179008365f, 0.032716129f}, 0.666666806f},
        {8, {-0.232819334f, 0.0102054803f, 0.944043994f}, {0.0176738985f, -0.0345133431f, 1.08768475f}, 0.666666806f},
    };
    EXPECT_EQ(s->live_count, 9u);
    for (const auto& g : goldens) {
        const ParticleVector p = vectors(s, 0)[g.slot], v = vectors(s, 16)[g.slot];
        EXPECT_FLOAT_EQ(p.x, g.position[0]) << g.slot;
        EXPECT_FLOAT_EQ(p.y, g.position[1]) << g.slot;
        EXPECT_FLOAT_EQ(p.z, g.position[2]) << g.slot;
        EXPECT_FLOAT_EQ(v.x, g.velocity[0]) << g.slot;
        EXPECT_FLOAT_EQ(v.y, g.velocity[1]) << g.slot;
        EXPECT_FLOAT_EQ(v.z, g.velocity[2]) << g.slot;
        EXPECT_FLOAT_EQ(floats(s, 32)[g.slot], g.age) << g.slot;
        EXPECT_EQ(p.w, 0.0f);
    }
    // Prints the even slots in the form of the table above, so the values can be pasted there
    // after an intended change of behaviour. Nine significant digits are enough to restore a
    // 32-bit float exactly.
    if (::testing::Test::HasFailure() || std::getenv("VANTOR_PRINT_GOLDENS")) {
        std::printf("live %u\n", s->live_count);
        for (u32 i = 0; i < s->live_count; i += 2) {
            const ParticleVector p = vectors(s, 0)[i], v = vectors(s, 16)[i];
            std::printf("{%u, {%.9gf, %.9gf, %.9gf}, {%.9gf, %.9gf, %.9gf}, %.9gf},\n", i, p.x, p.y, p.z, v.x, v.y, v.z,
                        floats(s, 32)[i]);
        }
    }
}

// ---- visualise ----

TEST(ParticleVisualise, ColourWrapsAndDepthFades) {
    ParticleResource r(system_text(R"(
billboard
element position float3 0 pos
element color 4 0 colour
visualise copy_vector position pos
visualise colour age lifetime [0:1] [0:300/20/10] colour no none
visualise depth_fade position colour 1 2 10 2
visualise drop_invisible colour
)"));
    SystemHolder s(r, 0);
    s->live_count = 4;
    // Alpha rises from 0 at depth 1 to full at 3, so depth 2 gets half. Depths 1 and 10.5 end at
    // zero and drop_invisible removes them, which is why two vertices come back.
    const f32 depths[4] = {1.0f, 2.0f, 5.0f, 10.5f};  // at near, in the near fade, clear, past far
    for (u32 i = 0; i < 4; ++i) {
        vectors(s.system, 0)[i] = {0, depths[i], 0, 0};
        floats(s.system, 36)[i] = 1.0f;
    }
    const BillboardDescription& d = r.billboard(0);
    // Sized for the capacity of 16, not for the four live particles.
    std::vector<u8> vertices(16 * d.vertex_stride);
    const u32 count = s->visualise(d, vertices.data(), 0.0f, identity);  // camera looks along +y
    ASSERT_EQ(count, 2u);
    u32 packed[2];
    f32 y[2];
    for (u32 i = 0; i < 2; ++i) {
        std::memcpy(&packed[i], vertices.data() + i * d.vertex_stride + 12, 4);
        std::memcpy(&y[i], vertices.data() + i * d.vertex_stride + 4, 4);
    }
    // Vertex 0 (z = near, alpha 0) was replaced by the last kept vertex.
    EXPECT_EQ(y[0], 5.0f);
    // From the high byte down: alpha 255, then 44, 20 and 10. The first component keeps only its
    // low eight bits, 300 - 256.
    EXPECT_EQ(packed[0], 0xff2c140au);  // 300 wraps to 44
    EXPECT_EQ(y[1], 2.0f);
    EXPECT_EQ(packed[1] >> 24, 127u);  // half way through the near fade
}

TEST(ParticleVisualise, FloatsAnglesAndStretch) {
    // The order of operators matters: the curve fills both size floats with 1.5, then
    // stretch_by_speed multiplies the second one in place. Speed 5 is above the range 1 to 3, so
    // the factor stays at 2.
    ParticleResource r(system_text(R"(
billboard
element texcoord float2 0 size
element texcoord float1 1 angle
element position float3 0 pos
visualise float_from_curve age age lifetime size [0:2,1:4] no 2
visualise stretch_by_speed velocity size 1 3 1 2
visualise screen_angle velocity angle
visualise normalised_vector velocity pos
)"));
    SystemHolder s(r, 0);
    s->live_count = 1;
    floats(s.system, 32)[0] = 0.5f;
    floats(s.system, 36)[0] = 1.0f;
    vectors(s.system, 16)[0] = {0, 0, 5, 0};
    const BillboardDescription& d = r.billboard(0);
    std::vector<u8> vertices(16 * d.vertex_stride);
    ASSERT_EQ(s->visualise(d, vertices.data(), 0.0f, identity), 1u);
    // A vertex is six floats: the size in 0 and 1, the angle in 2 and the position in 3 to 5.
    f32 v[6];
    std::memcpy(v, vertices.data(), sizeof v);
    EXPECT_FLOAT_EQ(v[0], 1.5f);  // 0.5 x curve(0.5) = 0.5 x 3
    EXPECT_FLOAT_EQ(v[1], 3.0f);  // 1.5 x stretch 2 (clamped)
    EXPECT_FLOAT_EQ(v[2], 0.0f);  // atan2(-0, 5)
    EXPECT_FLOAT_EQ(v[5], 1.0f);
}

// ---- height grid ----

struct PlaneProbe final : ParticleGroundProbe {
    bool raycast_down(const Vector3& origin, f32 length, f32& hit_z) override {
        EXPECT_TRUE(std::isfinite(length));
        ++rays;
        hit_z = origin.x;  // the plane z = x
        return true;
    }
    u32 rays = 0;
};

// The heights follow the grid's header in the same memory, so a plain ParticleHeightGrid object
// would be too small. The u32 words give the alignment, and the reference from grid() is good only
// while this object lives.
struct GridStorage {
    explicit GridStorage(u32 n) : words(ParticleHeightGrid::size_for(n) / 4) {}
    ParticleHeightGrid& grid() { return *reinterpret_cast<ParticleHeightGrid*>(words.data()); }
    std::vector<u32> words;
};

TEST(ParticleHeightGrid, SamplesThePlaneZEqualsX) {
    GridStorage storage(5);
    ParticleHeightGrid& grid = storage.grid();
    // Centre (1, 2) and extent 4 put the lowest corner at (-1, 0). Five points along a side make
    // four cells, so a cell is 4 / 4 = 1 wide.
    ParticleHeightGrid::init(grid, 1.0f, 2.0f, 4.0f, 5);
    EXPECT_EQ(grid.min_x, -1.0f);  // corners at centre -/+ extent / 2
    EXPECT_EQ(grid.min_y, 0.0f);
    EXPECT_EQ(grid.cell_size, 1.0f);
    EXPECT_EQ(ParticleHeightGrid::sample(grid, 0.5f, 1.5f).height, particle_no_ground);
    PlaneProbe probe;
    ParticleHeightGrid::fill_by_raycasts(grid, probe, 10.0f);
    EXPECT_EQ(probe.rays, 25u);
    // The plane z = x has the upward normal (-1, 0, 1) / sqrt 2, the same in each cell. Blending
    // between corners is exact on a plane, so the heights can be compared with x itself.
    const f32 r = 1.0f / std::sqrt(2.0f);
    for (const f32 x : {-1.0f, -0.3f, 0.5f, 2.9f}) {
        const ParticleGroundSample s = ParticleHeightGrid::sample(grid, x, 1.7f);
        EXPECT_FLOAT_EQ(s.height, x) << x;
        EXPECT_NEAR(s.normal.x, -r, 1e-6f);
        EXPECT_NEAR(s.normal.y, 0.0f, 1e-6f);
        EXPECT_NEAR(s.normal.z, r, 1e-6f);
    }
    // The last column and row, and less than a cell below the minimum, have no ground.
    EXPECT_EQ(ParticleHeightGrid::sample(grid, 3.0f, 1.0f).height, particle_no_ground);
    EXPECT_EQ(ParticleHeightGrid::sample(grid, 0.0f, 4.0f).height, particle_no_ground);
    // Half a cell below the minimum gives a cell index of -0.5, which a cast to an integer would
    // turn into 0, a valid cell. The sample must be refused before that.
    EXPECT_EQ(ParticleHeightGrid::sample(grid, -1.5f, 1.0f).height, particle_no_ground);
    EXPECT_EQ(ParticleHeightGrid::sample(grid, 0.0f, -0.5f).height, particle_no_ground);
    EXPECT_EQ(ParticleHeightGrid::sample(grid, std::nanf(""), 1.0f).height, particle_no_ground);
}

TEST(ParticleHeightGrid, CollisionBouncesOnceTheGridIsFilled) {
    // The program has no integrate operator, so the particle stays under the plane and only its
    // velocity and hit count can change from step to step.
    ParticleResource r(system_text("channel hits float\n"
                                   "simulate height_grid_collision position velocity hits 0.5 0 0 8 9 1\n"));
    SimulateRun run(r);
    ParticleSystem* s = run.system.system;
    s->live_count = 1;
    vectors(s, 0)[0] = {1.0f, 0.5f, 0.5f, 0};  // below the plane z = x there
    vectors(s, 16)[0] = {0, 0, -2, 0};
    run.step(0.1f);
    std::vector<ParticleEvent> events = run.read();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, particle_event_grid_request);
    // The pointer leads into the system's own state and not into the events, so it stays usable
    // after the next step clears them.
    ParticleHeightGrid* grid = events[0].grid;
    // The grid lies in the state area, right after its marker word.
    EXPECT_EQ(reinterpret_cast<u8*>(grid), s->state() + 4);
    EXPECT_EQ(vectors(s, 16)[0].z, -2.0f);  // not filled yet: no ground
    PlaneProbe probe;
    ParticleHeightGrid::fill_by_raycasts(*grid, probe, events[0].z);
    run.step(0.1f);
    EXPECT_TRUE(run.read().empty());  // one request only
    // v - (1 + 0.5)(n . v) n with n = (-1, 0, 1)/sqrt 2, v = (0, 0, -2).
    EXPECT_NEAR(vectors(s, 16)[0].x, -1.5f, 1e-5f);
    EXPECT_NEAR(vectors(s, 16)[0].z, -0.5f, 1e-5f);
    EXPECT_EQ(floats(s, 40)[0], 1.0f);
    run.step(0.1f);  // at the maximum of one collision
    EXPECT_EQ(floats(s, 40)[0], 1.0f);
}

}  // namespace
}  // namespace torven

namespace torven {
namespace {

// The fuzz seeds use every operator; each must pass the checks and run.
TEST(ParticleSeeds, EverySeedOpensAndRuns) {
    for (const char* name : {"sparks.particles", "grid.particles"}) {
        std::FILE* file = std::fopen((std::string(VANTOR_PARTICLE_SEEDS) + "/" + name).c_str(), "rb");
        ASSERT_NE(file, nullptr) << name;
        // Holds up to 16,384 bytes of a seed, in words so that the block is aligned as the view
        // requires.
        std::vector<u32> words(4096);
        const u32 size = static_cast<u32>(std::fread(words.data(), 1, words.size() * 4, file));
        std::fclose(file);
        ParticleResourceView view;
        ASSERT_TRUE(view.open(words.data(), size)) << name << ": " << view.error();
        std::vector<ParticleSystem*> systems;
        for (u32 s = 0; s < view.system_count(); ++s) {
            ParticleSystemView system;
            ASSERT_TRUE(view.system(s, system));
            systems.push_back(ParticleSystem::create(default_allocator(), system));
        }
        u32 seed = 5;
        Array<u8> events(default_allocator());
        u32 spawned = 0;
        for (int update = 0; update < 20; ++update) {
            events.resize(0);
            for (ParticleSystem* s : systems)
                s->simulate(0.05f, 0.5f, matrix4x4_identity(), Vector3{0, 0, 0}, events);
            u32 offset = 0;
            ParticleEvent e;
            while (read_particle_event(events, offset, e))
                if (e.kind == particle_event_spawn) {
                    // The target index needs no check here: a block whose emitter names a system
                    // it does not have was refused when it was opened.
                    systems[e.system]->spawn(matrix4x4_identity(), e.position, e.vector, e.count, seed);
                    spawned += e.count;
                }
            // Gives each system four particles after the first update, so operators that loop over
            // live particles have work even in a system that no emitter feeds.
            if (update == 0)
                for (ParticleSystem* s : systems)
                    s->spawn(matrix4x4_identity(), Vector3{0, 0, 0}, Vector3{0, 0, 1}, 4, seed);
        }
        EXPECT_GT(spawned, 0u) << name;
        for (ParticleSystem* s : systems)
            ParticleSystem::destroy(default_allocator(), s);
    }
}

}  // namespace
}  // namespace torven
