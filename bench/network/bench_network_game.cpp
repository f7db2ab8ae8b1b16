// The network game's replication and bit I/O against plain copies:
// - replication of 1,024 owned objects of 10 mixed fields to 7 players with
//   10% of the objects changed per update, against copying each changed
//   object's whole value block into a message for every player;
// - bit I/O of 1,024 field updates of the same 10 fields (quantised, packed,
//   then read back), against a byte-aligned memcpy of the same values out and
//   back.
// Sends go to a sink that copies the bytes, for ours and the baseline alike.
// Quantising costs a handful of float operations per component where the
// baseline copies whole blocks, so the time targets are loose; the bytes on
// the wire are what the packing buys.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "content/network_game_config_writer.h"
#include "../engine_bench_main.h"
#include "../goal_lines.h"
#include "network/bit_stream.h"
#include "network/connection.h"
#include "network/network_game.h"

namespace torven {
namespace {

// Times two jobs against plain copies and prints the ratios as goals. Replication builds a server
// with its clients once; each round then changes some objects and either lets the game send them
// or copies whole value blocks into the same sink, whose byte count gives the wire size. BitIo
// packs and unpacks prepared blocks, or copies them. Both take their field layout from one config,
// so fill, the field indices in change and the cases of write and read must agree with it. The
// benchmark functions pick a side by argument, while print_goals interleaves the sides.
constexpr u32 object_count = 1024;
constexpr u32 player_count = 7;
// Integer division: 1024 / 10 gives 102 objects a round, so one baseline round makes 102 * 7 = 714
// sends.
constexpr u32 changed_per_update = object_count / 10;

// Copies every send into its buffer; every packet is acknowledged at once.
class SinkConnection final : public IConnection {
public:
    // Both sides add to the same byte count, so print_goals separates them by taking differences.
    // The pre-increment makes 1 the first sequence number.
    u32 send(u64, bool, const void* data, u32 length) override {
        std::memcpy(buffer_, data, length);
        bytes += length;
        return ++sequence_;
    }
    u32 packet_status(u64, u32) override { return packet_acked; }
    bool is_acked(u64, u32) override { return true; }
    void update_timers(float) override {}
    void receive(const Callback&) override {}
    void flush() override {}
    void handle_control(u64, u8, ByteReader&) override {}
    bool is_broken(u64) override { return false; }

    u64 bytes = 0;

private:
    // Each send starts again at the front, so one message may hold at most 1200 bytes, the size of
    // the baseline's message array as well.
    u8 buffer_[1200];
    u32 sequence_ = 0;
};

// min and max give the range of float and vector fields. The lower bound of an integer field is
// min cut towards zero, so -2.5 would give -2.
content::NetworkFieldSource field(const char* name, u32 type, u32 bits, f32 min, f32 max) {
    content::NetworkFieldSource f;
    f.name = name;
    f.type = type;
    f.bits = bits;
    f.min = min;
    f.max = max;
    f.int_min = static_cast<i32>(min);
    return f;
}

// bool, int, float, vector3, quaternion, id, float, int, vector3, bool.
std::vector<u8> mixed_config() {
    content::NetworkGameConfigSource s;
    // The order fixes the indices that change uses (3 position, 4 rotation, 6 speed) and has to
    // match the order in which fill writes. The widths bound the test values: score has 12 bits, 0
    // to 4095, and fill keeps it below 4000; team has 3 bits, 0 to 7.
    s.object_types.push_back(
        {"mixed",
         {field("alive", field_bool, 1, 0, 0), field("score", field_int, 12, 0, 0),
          field("health", field_float, 8, 0, 100), field("position", field_vector3, 18, -500, 500),
          field("rotation", field_quaternion, 29, 0, 0), field("owner", field_id, 64, 0, 0),
          field("speed", field_float, 10, 0, 50), field("team", field_int, 3, 0, 0),
          field("velocity", field_vector3, 12, -20, 20), field("firing", field_bool, 1, 0, 0)}});
    return content::write_network_game_config(s);
}

// Holds one object's values before packing. The compiler may pad between members, after alive for
// one, so fill copies it member by member and not as a whole.
struct Values {
    u8 alive;
    i32 score;
    f32 health;
    f32 position[3];
    f32 rotation[4];
    u64 owner;
    f32 speed;
    i32 team;
    f32 velocity[3];
    u8 firing;
};

// Writes 66 bytes without gaps: 1 + 4 + 4 + 12 + 16 + 8 + 4 + 4 + 12 + 1. The block must have room
// for them, and the layout must match the config, because BitIo reads each field at the offset the
// config reports.
void fill(u8* block, u32 i) {
    // The object number varies the contents: i = 1023 gives score 1023, health 50 + 23 = 73, team
    // 1023 % 8 = 7 and firing 1.
    Values v{1, static_cast<i32>(i % 4000), 50.0f + i % 50, {i * 0.3f, -1.0f * i, 7.5f}, {0, 0, 0.38268343f, 0.9238795f},
             0x1234567800000000ull + i, 12.5f, static_cast<i32>(i % 8), {1, -2, 3}, static_cast<u8>(i & 1)};
    u8* at = block;
    // Moves at on by the size of each value, so the order of the calls below is the layout of the
    // block.
    auto put = [&](const void* p, u32 n) {
        std::memcpy(at, p, n);
        at += n;
    };
    put(&v.alive, 1);
    put(&v.score, 4);
    put(&v.health, 4);
    put(v.position, 12);
    put(v.rotation, 16);
    put(&v.owner, 8);
    put(&v.speed, 4);
    put(&v.team, 4);
    put(v.velocity, 12);
    put(&v.firing, 1);
}

// A server with 7 clients that know all 1,024 objects already.
struct Replication {
    // Members are initialised in the order of their declaration, so block has to stay declared
    // before config, which is built from its bytes.
    Replication() : block(mixed_config()), config(block.data(), static_cast<u32>(block.size())) {
        game = NetworkGame::create(&sink, &config, 1);
        game->make_server();
        // Players 2 to 8, the same ids that the baseline passes to the sink.
        for (u64 p = 2; p < 2 + player_count; ++p)
            game->add_client(p);
        const GameObjectType& type = config.object_type(0);
        value_size = type.value_size;
        std::vector<u8> values(value_size);
        for (u32 i = 0; i < object_count; ++i) {
            fill(values.data(), i);
            // ids keeps the order of creation, so ids[i] is the object that was filled with i.
            ids.push_back(game->create_game_object(0, values.data()));
        }
        // Gives the game four updates to send the new objects before a measured round starts.
        for (int i = 0; i < 4; ++i)
            game->update({}, {});
    }
    // The game was given the addresses of sink and config, so it is destroyed here, while both
    // members still exist.
    ~Replication() { NetworkGame::destroy(game); }

    // 10% of the objects move: position, rotation and speed change.
    void change(u32 round) {
        for (u32 k = 0; k < changed_per_update; ++k) {
            // k * 10 is at most 1010, below 1024, so a round picks 102 different objects. The
            // start moves by 102 each round: round 1 begins at index 102 and ends at (102 + 1010)
            // % 1024 = 88.
            const u32 id = ids[(round * changed_per_update + k * 10) % object_count];
            // x stays below 400 and y at or below 101, inside the position range of -500 to 500;
            // speed stays below 50 in the same way.
            const f32 position[3] = {static_cast<f32>(round % 400), 1.0f * k, 2.0f};
            const f32 angle = 0.01f * static_cast<f32>(round % 300);
            // Sine and cosine of the same angle keep the quaternion at unit length in every round.
            const f32 rotation[4] = {0, 0, std::sin(angle), std::cos(angle)};
            const f32 speed = static_cast<f32>(round % 50);
            game->set_game_object_field(id, 3, position);
            game->set_game_object_field(id, 4, rotation);
            game->set_game_object_field(id, 6, &speed);
        }
    }
    void ours(u32 round) {
        change(round);
        game->update({}, {});
    }
    // Each changed object's whole value block, copied into a message and sent
    // to every player.
    void baseline(u32 round) {
        // Both sides pay for change, so the ratio covers setting the fields as well as sending
        // them. No update follows here; these changes wait for the next call of ours.
        change(round);
        u8 message[1200];
        for (u32 k = 0; k < changed_per_update; ++k) {
            // Has to be the same formula as in change, or the blocks copied would not be those of
            // the objects just changed.
            const u32 id = ids[(round * changed_per_update + k * 10) % object_count];
            const u8* values = game->game_object_values(id, nullptr);
            for (u32 p = 0; p < player_count; ++p) {
                message[0] = 7;
                std::memcpy(message + 1, &id, 2);
                std::memcpy(message + 3, values, value_size);
                sink.send(2 + p, false, message, 3 + value_size);
            }
        }
    }

    SinkConnection sink;
    std::vector<u8> block;
    NetworkGameConfig config;
    NetworkGame* game = nullptr;
    std::vector<u32> ids;
    u32 value_size = 0;
};

// 1,024 value blocks written as field updates of every field and read back.
struct BitIo {
    BitIo() : block(mixed_config()), config(block.data(), static_cast<u32>(block.size())) {
        const GameObjectType& type = config.object_type(0);
        value_size = type.value_size;
        values.resize(object_count * value_size);
        back.resize(values.size());
        // 200 bytes per object leave ample room: a copied record takes 3 + value_size bytes, which
        // is 69 for the 66 that fill writes.
        packed.resize(object_count * 200);
        for (u32 i = 0; i < object_count; ++i)
            fill(&values[i * value_size], i);
        // Looked up once here so that the timed loops only index an array.
        for (u32 f = 0; f < type.field_count; ++f)
            offsets[f] = type.field_offset(static_cast<int>(f));
    }

    void ours() {
        const GameObjectType& type = config.object_type(0);
        BitWriter w(packed.data(), static_cast<u32>(packed.size()));
        for (u32 i = 0; i < object_count; ++i) {
            const u8* v = &values[i * value_size];
            w.write_bits(7, 8);
            w.write_bits(i, 16);
            // One bit per field, all set: 10 fields give the mask 1023 in 10 bits. The header is
            // therefore 8 + 16 + 10 = 34 bits, and the first field starts off a byte boundary.
            w.write_bits((1u << type.field_count) - 1, static_cast<int>(type.field_count));
            for (u32 f = 0; f < type.field_count; ++f)
                write(w, type.fields[f], v + offsets[f]);
            // Ends each object on a byte boundary. The align at the end of the read loop mirrors
            // it; without that the next header would be read out of the padding.
            w.flush();
        }
        // The size is taken after the last flush, so the reader's limit includes the final, partly
        // filled byte.
        BitReader r(packed.data(), w.size());
        for (u32 i = 0; i < object_count; ++i) {
            u8* v = &back[i * value_size];
            // The header values are dropped, but they must be read with the widths they were
            // written with, or every later field would be out of step.
            r.read_bits(8);
            r.read_bits(16);
            r.read_bits(static_cast<int>(type.field_count));
            for (u32 f = 0; f < type.field_count; ++f)
                read(r, type.fields[f], v + offsets[f]);
            r.align();
        }
        benchmark::DoNotOptimize(back.data());
    }
    // Uses the same records in whole bytes: 3 of header, then the block. The object number is
    // written but not read back, since the position of a record already tells which block it
    // belongs to.
    void baseline() {
        u8* out = packed.data();
        for (u32 i = 0; i < object_count; ++i) {
            out[0] = 7;
            std::memcpy(out + 1, &i, 2);
            std::memcpy(out + 3, &values[i * value_size], value_size);
            out += 3 + value_size;
        }
        const u8* in = packed.data();
        for (u32 i = 0; i < object_count; ++i) {
            std::memcpy(&back[i * value_size], in + 3, value_size);
            in += 3 + value_size;
        }
        benchmark::DoNotOptimize(back.data());
    }

    // v points into a block without padding, where score for example sits at offset 1, so wider
    // values go through memcpy rather than a cast pointer. read must take exactly the bits written
    // here, case by case.
    static void write(BitWriter& w, const FieldDescriptor& d, const u8* v) {
        f32 f[4];
        switch (d.type) {
        case field_bool:
            w.write_bits(v[0] ? 1 : 0, 1);
            break;
        case field_int: {
            i32 x;
            std::memcpy(&x, v, 4);
            // The distance from int_min is what gets written, so x must lie between int_min and
            // int_min + 2^bits - 1. read adds int_min back.
            w.write_bits(static_cast<u32>(x - d.int_min), static_cast<int>(d.bits));
            break;
        }
        case field_float:
        case field_vector3:
            std::memcpy(f, v, d.type == field_float ? 4 : 12);
            // d.bits counts the bits of one component, so position takes 3 * 18 = 54 bits.
            for (u32 i = 0; i < (d.type == field_float ? 1u : 3u); ++i)
                w.write_float(f[i], static_cast<int>(d.bits), d.min, d.max);
            break;
        case field_quaternion: {
            Quaternion q;
            std::memcpy(&q, v, 16);
            w.write_quaternion(q, static_cast<int>(d.bits));
            break;
        }
        case field_id:
            // The id is written as 8 whole bytes from a byte boundary, so read has to align at the
            // same point. The width in the config plays no part in this case.
            w.flush();
            w.write_bytes(v, 8);
            break;
        }
    }
    static void read(BitReader& r, const FieldDescriptor& d, u8* v) {
        switch (d.type) {
        case field_bool:
            v[0] = static_cast<u8>(r.read_bits(1));
            break;
        case field_int: {
            const i32 x = static_cast<i32>(r.read_bits(static_cast<int>(d.bits))) + d.int_min;
            std::memcpy(v, &x, 4);
            break;
        }
        case field_float:
        case field_vector3:
            for (u32 i = 0; i < (d.type == field_float ? 1u : 3u); ++i) {
                const f32 x = r.read_float(static_cast<int>(d.bits), d.min, d.max);
                std::memcpy(v + 4 * i, &x, 4);
            }
            break;
        case field_quaternion: {
            const Quaternion q = r.read_quaternion(static_cast<int>(d.bits));
            std::memcpy(v, &q, 16);
            break;
        }
        case field_id:
            r.align();
            r.read_bytes(v, 8);
            break;
        }
    }

    std::vector<u8> block;
    NetworkGameConfig config;
    u32 value_size = 0;
    u32 offsets[max_object_fields] = {};
    std::vector<u8> values, back, packed;
};

void BM_Replication(benchmark::State& state) {
    // Built before the loop, so the set-up is not timed. Argument 1 then runs ours and 0 the
    // baseline.
    Replication r;
    u32 round = 0;
    for (auto _ : state) {
        if (state.range(0))
            r.ours(round++);
        else
            r.baseline(round++);
    }
    // The sink has also counted the four updates of the constructor, hence round + 4.
    state.counters["bytes_per_update"] = static_cast<double>(r.sink.bytes) / static_cast<double>(round + 4);
}
BENCHMARK(BM_Replication)->Arg(1)->Arg(0)->ArgName("ours")->Unit(benchmark::kMicrosecond);

void BM_BitIo(benchmark::State& state) {
    BitIo b;
    for (auto _ : state) {
        if (state.range(0))
            b.ours();
        else
            b.baseline();
    }
}
BENCHMARK(BM_BitIo)->Arg(1)->Arg(0)->ArgName("ours")->Unit(benchmark::kMicrosecond);

template <class F>
double seconds_per_run(F f, int runs) {
    // An untimed first run warms the caches. When ours follows the baseline, it also takes the
    // update that meets the changes left waiting. f is thus called runs + 1 times.
    f();
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Interruptions can only lengthen a run, so the shortest one is the least disturbed.
        best = took < best ? took : best;
    }
    return best;
}

// ours / baseline over interleaved rounds: each round times ours, the
// baseline twice, then ours again (A B B A, the best of `runs` runs each), so
// that a machine growing busier or quieter within a round weighs on both
// sides alike. Prints each round; returns the median round and the spread.
struct RoundRatios {
    double median = 0, lowest = 0, highest = 0;
};

template <class A, class B>
RoundRatios interleaved_ratio(const char* what, A ours, B baseline, int runs) {
    const int rounds = bench::rounds(7);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double a = seconds_per_run(ours, runs);
        // For two sides of equal cost on a machine slowing down evenly, the four timings might be
        // 1.0, 1.1, 1.2 and 1.3; a and b both sum to 2.3 and the ratio stays 1.
        const double b = seconds_per_run(baseline, runs) + seconds_per_run(baseline, runs);
        a += seconds_per_run(ours, runs);
        ratios.push_back(a / b);
        std::printf("%s: round %d of %d ratio %.3f\n", what, r + 1, rounds, a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    // An odd count takes the middle ratio, an even one the mean of the middle two, entries 1 and 2
    // out of 4. There must be at least one round, as front and back need an element.
    return {n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2, ratios.front(), ratios.back()};
}

void print_goals() {
    {
        Replication r;
        u32 round = 0;
        // Keeps the bytes sent during set-up out of the count for ours.
        const u64 before = r.sink.bytes;
        const double ours = seconds_per_run([&] { r.ours(round++); }, 200);
        const u64 ours_bytes = r.sink.bytes - before;
        const u64 middle = r.sink.bytes;
        const double copy = seconds_per_run([&] { r.baseline(round++); }, 200);
        const u64 copy_bytes = r.sink.bytes - middle;
        // Divides by 201 because the untimed run of seconds_per_run reaches the sink too, besides
        // the 200 timed ones.
        std::printf("replication: %.1f us per update (%.0f bytes), whole-block copies %.1f us (%.0f bytes)\n",
                    ours * 1e6, ours_bytes / 201.0, copy * 1e6, copy_bytes / 201.0);
        // The lambdas capture by reference, so the copies handed on to seconds_per_run still share
        // one r and one running round number.
        const RoundRatios time = interleaved_ratio(
            "replication", [&] { r.ours(round++); }, [&] { r.baseline(round++); }, 50);
        std::printf("replication: median of rounds %.3f (%.3f-%.3f)\n", time.median, time.lowest, time.highest);
        bench::print_goal("replication of 1024 objects to 7 players, 10% changed, vs whole value block copies",
                          time.median, 8.0);
        // Compares the two blocks of 201 rounds above, which are equally long, so the totals can
        // be divided directly.
        bench::print_goal("replication bytes sent vs whole value block copies",
                          static_cast<double>(ours_bytes) / static_cast<double>(copy_bytes), 0.5);
    }
    {
        BitIo b;
        const RoundRatios time = interleaved_ratio("bit I/O", [&] { b.ours(); }, [&] { b.baseline(); }, 50);
        std::printf("bit I/O: 1024 updates of 10 fields against memcpy, median of rounds %.2f (%.2f-%.2f)\n",
                    time.median, time.lowest, time.highest);
        bench::print_goal("bit I/O of 1024 field updates of 10 mixed fields vs byte-aligned memcpy", time.median,
                          50.0);
    }
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) { return bench::run_engine_benchmarks(argc, argv, &torven::print_goals); }
