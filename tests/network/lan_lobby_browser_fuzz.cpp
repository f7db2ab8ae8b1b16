// Replies to a lobby browser during its refresh window, from a chosen sender:
// records {sender, u16 length, bytes}, each datagram's first byte folded to
// the answer {5} (even) or a lobby data chunk {8} (odd). The browser must stay within its list
// and memory bounds, and walking every found lobby's data must end.

#include <cstdint>

#include "foundation/memory/memory.h"
#include "network/lan_lobby_browser.h"
#include "sockets/memory_network.h"
#include "sockets/socket_settings.h"

using namespace torven;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_loopback_guard(true);
    set_broadcast_address(0x7FFFFFFFu);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    MemoryNetwork net(5);
    set_memory_network(&net);
    {
        LanLobbyBrowser browser;
        browser.refresh(7000);
        const NetworkAddress to = {loopback_ip, browser.local_address().port};
        u8 datagram[1300];
        size_t at = 0;
        while (at + 3 <= size) {
            const NetworkAddress from{loopback_ip, 40000u + (data[at] & 3)};
            size_t length = (data[at + 1] | data[at + 2] << 8) % sizeof datagram;
            at += 3;
            if (length > size - at)
                length = size - at;
            if (length == 0)
                continue;
            for (size_t i = 0; i < length; ++i)
                datagram[i] = data[at + i];
            datagram[0] = datagram[0] & 1 ? 8 : 5;
            at += length;
            net.inject(from, to, datagram, static_cast<u32>(length));
            browser.update(0.001f);
        }
        // Each found lobby holds at most its data and a blob arriving, 64 KiB each.
        if (browser.num_lobbies() > LanLobbyBrowser::max_found || browser.memory_in_use() > 9u * 1024u * 1024u)
            __builtin_trap();
        for (u32 i = 0; i <= browser.num_lobbies(); ++i)
            for (const char* k = browser.next_lobby_data_key(static_cast<int>(i), nullptr); k;
                 k = browser.next_lobby_data_key(static_cast<int>(i), k))
                browser.lobby_data(static_cast<int>(i), k);
    }
    set_memory_network(nullptr);
    return 0;
}
