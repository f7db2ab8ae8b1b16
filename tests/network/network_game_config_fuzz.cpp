// "network_game_config" validation: a valid block patched by the input is
// either refused or safe to run a game on. An accepted block gets a game that
// creates an object of every type, changes every field and feeds the field
// update it sends into a second game.
//
// Input: a run of {u32 offset (taken modulo the block size), u8 length,
// bytes} patches; a final odd byte, when present, trims the block by
// 1 + that byte.

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "network_game_support.h"

using namespace torven;

namespace {

const std::vector<u8>* g_base = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    g_base = new std::vector<u8>(test::test_config_block());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    std::vector<u8> block = *g_base;
    size_t at = 0;
    while (at + 5 <= size) {
        u32 offset;
        std::memcpy(&offset, data + at, 4);
        const u32 length = data[at + 4];
        at += 5;
        offset %= static_cast<u32>(block.size());
        for (u32 i = 0; i < length && at < size && offset + i < block.size(); ++i)
            block[offset + i] = data[at++];
    }
    if (at < size)
        block.resize(block.size() - std::min<size_t>(block.size(), 1 + data[at]));
    // An exact-size copy, so reads past the end are caught.
    std::vector<u8> exact(block);
    const NetworkGameConfig config(exact.data(), static_cast<u32>(exact.size()));
    const bool valid = validate_network_game_config(exact.data(), static_cast<u32>(exact.size()));
    double now = 0;
    test::RecordingConnection link_a, link_b;
    link_a.ack_all = true;
    NetworkGame* a = NetworkGame::create(&link_a, &config, 1, test::virtual_clock(&now));
    if ((a != nullptr) != valid)
        __builtin_trap();
    if (!a)
        return 0;
    NetworkGame* b = NetworkGame::create(&link_b, &config, 2, test::virtual_clock(&now));
    reset_game_object_id_generator();
    a->make_server();
    a->add_client(2);
    b->dispatch(1, 1, link_a.sent.back().bytes.data(), static_cast<u32>(link_a.sent.back().bytes.size()), 0);
    u8 value[16];
    for (u32 t = 0; t < config.object_type_count(); ++t) {
        const u32 id = a->create_game_object(t, nullptr);
        if (id == invalid_game_object_id)
            continue;
        const GameObjectType& type = config.object_type(t);
        for (u32 f = 0; f < type.field_count; ++f) {
            std::memset(value, static_cast<int>(f * 37 + 1), sizeof value);
            a->set_game_object_field(id, f, value);
        }
    }
    for (int i = 0; i < 4; ++i) {
        now += 0.05;
        link_a.sent.clear();
        a->update({}, {});
        for (const auto& s : link_a.sent)
            b->dispatch(1, s.sequence, s.bytes.data(), static_cast<u32>(s.bytes.size()), 0);
        b->update({}, {});
    }
    NetworkGame::destroy(a);
    NetworkGame::destroy(b);
    return 0;
}
