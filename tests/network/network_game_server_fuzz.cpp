// Payloads from the clients into the server of a running game with the test
// configuration, between the server's own hand-overs and ends: the
// server orders every hand-over and end, so what it accepts must keep its
// lists consistent and bounded whatever arrives and whenever the players
// acknowledge.
//
// Input: a run of {u8 op, u8 length, bytes}. op's low 2 bits: 0 to 2 a
// payload from client 2 to 4; 3 the server's own call, its first two bytes
// picking one of its objects and what to do (hand it to peer 1 to 4, or
// end it). Bit 2 flips whether the clients have acknowledged everything.

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "network_game_support.h"

using namespace torven;

namespace {

const std::vector<u8>* g_block = nullptr;

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    g_block = new std::vector<u8>(test::test_config_block());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    reset_game_object_id_generator();
    const NetworkGameConfig config(g_block->data(), static_cast<u32>(g_block->size()));
    double now = 0;
    test::RecordingConnection link;
    NetworkGame* game = NetworkGame::create(&link, &config, 1, test::virtual_clock(&now));
    game->make_server();
    for (u64 peer = 2; peer <= 4; ++peer)
        game->add_client(peer);
    const u32 marker = test::type_index_of(config, "marker");
    for (int k = 0; k < 3; ++k)
        game->create_game_object(marker, nullptr);
    game->update({}, {});

    size_t at = 0;
    u32 sequence = 1;
    Array<u32> ids(default_allocator());
    while (at + 2 <= size) {
        const u8 op = data[at];
        const u32 length = data[at + 1];
        at += 2;
        const u32 n = static_cast<u32>(size - at < length ? size - at : length);
        if (op & 4)
            link.ack_all = !link.ack_all;
        if ((op & 3) == 3) {
            ids.resize(0);
            game->objects_owned_by(1, ids);
            for (u64 peer = 2; peer <= 4; ++peer)
                game->objects_owned_by(peer, ids);
            if (n >= 2 && !ids.empty()) {
                const u32 id = ids[data[at] % ids.size()];
                const u32 what = data[at + 1] % 5;
                if (what == 4)
                    game->destroy_game_object(id);
                else
                    game->migrate_game_object(id, 1 + what, {});
            }
        } else {
            std::vector<u8> payload(data + at, data + at + n);  // exact length, so overreads are caught
            game->dispatch(2 + (op & 3), sequence++, payload.data(), n, 0.001f * static_cast<f32>(n));
        }
        at += n;
        now += 0.02;
        game->update({}, {});

        check(game->owned_objects().size() <= max_owned_objects);
        for (u32 id : game->owned_objects()) {
            const GameObject* o = game->game_object(id);
            check(o && o->owner == 1);
        }
    }
    // Every object is owned by a player: the server hands only to players.
    ids.resize(0);
    for (u64 peer = 1; peer <= 4; ++peer)
        game->objects_owned_by(peer, ids);
    check(ids.size() == game->object_count());
    ids.free();
    NetworkGame::destroy(game);
    return 0;
}
