// Payloads from chosen senders into a client of a running game with the
// test configuration: messages 0 to 9 and the control ids, with remote
// procedure calls decoded by the configuration's records. The game's lists
// stay consistent and bounded whatever arrives.
//
// Input: a run of {u8 sender (low 2 bits pick peer 1 to 4), u8 length, bytes}.

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/bit_stream.h"
#include "network_game_support.h"

using namespace torven;

namespace {

const std::vector<u8>* g_block = nullptr;

// Decodes one call as a script would: the RPC number, then each argument by
// its descriptor; a string is an 11-bit length, re-aligned, then the bytes.
const u8* decode_rpc(const void* bound, u64, const u8* cursor, u32 remaining) {
    const NetworkGameConfig& config = *Callback::bound_object<const NetworkGameConfig>(bound);
    if (remaining == 0)
        return nullptr;
    const u32 number = cursor[0];
    if (number >= config.rpc_count())
        return nullptr;
    const RpcRecord& record = config.rpc(number);
    BitReader r(cursor + 1, remaining - 1);
    for (u32 a = 0; a < record.argument_count; ++a) {
        const FieldDescriptor& d = record.arguments[a];
        switch (d.type) {
        case field_bool:
            r.read_bits(1);
            break;
        case field_int:
        case field_float:
            r.read_bits(static_cast<int>(d.bits));
            break;
        case field_vector3:
            for (int i = 0; i < 3; ++i)
                r.read_bits(static_cast<int>(d.bits));
            break;
        case field_quaternion:
            r.read_quaternion(static_cast<int>(d.bits));
            break;
        case field_string: {
            const u32 length = r.read_bits(11);
            r.align();
            u8 text[2048];
            r.read_bytes(text, length);
            break;
        }
        default:
            return nullptr;
        }
    }
    r.align();
    return r.overflow() ? nullptr : r.cursor();
}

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
    NetworkGame* game = NetworkGame::create(&link, &config, 2, test::virtual_clock(&now));
    const u8 list[] = {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 2};
    game->dispatch(1, 1, list, sizeof list, 0);
    const u32 marker = test::type_index_of(config, "marker");
    game->create_game_object(marker, nullptr);
    const Callback rpc = Callback::bind(&decode_rpc, &config);
    game->update(rpc, {});

    size_t at = 0;
    u32 sequence = 1;
    while (at + 2 <= size) {
        const u64 sender = 1 + (data[at] & 3);
        const u32 length = data[at + 1];
        at += 2;
        const u32 n = static_cast<u32>(size - at < length ? size - at : length);
        std::vector<u8> payload(data + at, data + at + n);  // exact length, so overreads are caught
        game->dispatch(sender, sequence++, payload.data(), n, 0.001f * static_cast<f32>(n));
        at += n;
        now += 0.02;
        game->update(rpc, {});

        check(game->owned_objects().size() <= max_owned_objects);
        for (u32 id : game->owned_objects()) {
            const GameObject* o = game->game_object(id);
            check(o && o->owner == 2);
        }
        for (u32 i = 0; i < game->num_players(); ++i)
            for (u32 j = 0; j < i; ++j)
                check(game->player(i) != game->player(j));
        check(game->num_reports() <= max_broken_link_reports);
    }
    NetworkGame::destroy(game);
    return 0;
}
