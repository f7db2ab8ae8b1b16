#pragma once
// Helpers of the network game tests, fuzz targets and benchmarks: the test
// configuration, a recording connection, and a clock on virtual time.

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "content/content_ids.h"
#include "content/network_game_config_writer.h"
#include "network/connection.h"
#include "network/network_game.h"

namespace torven::test {

inline content::NetworkFieldSource net_field(const char* name, u32 type, u32 bits, f32 min = 0, f32 max = 0,
                                             bool interpolate = false, f32 threshold = 0) {
    content::NetworkFieldSource f;
    f.name = name;
    f.type = type;
    f.bits = bits;
    f.min = min;
    f.max = max;
    f.int_min = static_cast<i32>(min);
    f.interpolate = interpolate;
    f.threshold = threshold;
    return f;
}

// "crate": a synchronised unit's object (position, rotation, unit_name, the
// synchroniser id, health, 100 by default); "marker": value (float, interpolated), count
// (int), on (bool); the RPC "say" (int from 10 in 8 bits, bool).
inline content::NetworkFieldSource health_field() {
    content::NetworkFieldSource health = net_field("health", field_float, 8, 0, 100, false, 0.5f);
    health.value = {100};
    return health;
}

inline std::vector<u8> test_config_block() {
    content::NetworkGameConfigSource s;
    content::NetworkFieldSource sync = net_field("", field_int, 8, -1);
    sync.has_name_id = true;
    sync.name_id = 0x08DC0B54;
    s.object_types.push_back({"crate",
                              {net_field("position", field_vector3, 20, -100, 100, true, 0.001f),
                               net_field("rotation", field_quaternion, 32, 0, 0, true, 0.0001f),
                               net_field("unit_name", field_id, 64), sync,
                               health_field()}});
    s.object_types.push_back({"marker",
                              {net_field("value", field_float, 16, -10, 10, true, 0.01f),
                               net_field("count", field_int, 16, 0, 0, false, 1),
                               net_field("on", field_bool, 1)}});
    s.rpcs.push_back({"say", {net_field("", field_int, 8, 10), net_field("", field_bool, 1)}});
    return content::write_network_game_config(s);
}

inline u32 type_index_of(const NetworkGameConfig& config, const char* name) {
    const GameObjectType* t = config.find_object_type(content::content_id32(name));
    return t ? config.object_type_index(*t) : 0xFFFFFFFFu;
}

// The object events one game raised: {object id, event, peer}.
struct EventLog {
    std::vector<std::tuple<u32, u32, u64>> events;
    static void record(const void* bound, u32 id, u32 event, u64 peer) {
        Callback::bound_object<EventLog>(bound)->events.push_back({id, event, peer});
    }
    Callback callback() { return Callback::bind(&EventLog::record, this); }
    bool has(u32 id, u32 event) const {
        for (const auto& e : events)
            if (std::get<0>(e) == id && std::get<1>(e) == event)
                return true;
        return false;
    }
};

// Records every send; acknowledgement, status, brokenness and refusal are
// set by the test. Sequences count from 1.
class RecordingConnection final : public IConnection {
public:
    struct Sent {
        u64 peer;
        bool reliable;
        std::vector<u8> bytes;
        u32 sequence;
    };

    u32 send(u64 peer, bool reliable, const void* data, u32 length) override {
        if (refused.count(peer))
            return connection_send_failed;
        const u8* p = static_cast<const u8*>(data);
        sent.push_back({peer, reliable, std::vector<u8>(p, p + length), next_sequence});
        return next_sequence++;
    }
    u32 packet_status(u64, u32 sequence) override { return status_of.count(sequence) ? 2u : status; }
    bool is_acked(u64, u32 sequence) override { return ack_all || acked.count(sequence) != 0; }
    void update_timers(float) override {}
    void receive(const Callback&) override {}
    void flush() override {}
    void handle_control(u64 peer, u8 id, ByteReader& reader) override {
        controls.push_back({peer, id});
        if (id == 0xFD) {
            u16 v;
            reader.read_u16(v);
        }
    }
    bool is_broken(u64 peer) override { return broken.count(peer) != 0; }

    u32 count(u8 message_id) const {
        u32 n = 0;
        for (const Sent& s : sent)
            n += !s.bytes.empty() && s.bytes[0] == message_id;
        return n;
    }

    std::vector<Sent> sent;
    u32 next_sequence = 1;
    bool ack_all = false;
    std::set<u32> acked;
    std::set<u32> status_of;  // sequences reported acknowledged
    u32 status = 1;
    std::set<u64> broken;
    std::set<u64> refused;  // sends to these peers fail and are not recorded
    std::vector<std::pair<u64, u8>> controls;
};

// Connections of a few peers that hand every send to the receiver's next
// receive, whole and in order, as one payload; a packet counts as
// acknowledged once delivered. Traffic of a peer in cut is lost, and its
// packets report status 3.
class DirectLinks {
public:
    class Link final : public IConnection {
    public:
        Link(DirectLinks& links, u64 self) : links_(&links), self_(self) {}
        u32 send(u64 peer, bool reliable, const void* data, u32 length) override {
            Link* to = links_->find(peer);
            if (!to)
                return connection_send_failed;
            const u8* p = static_cast<const u8*>(data);
            const u32 sequence = next_sequence_++;
            if (!links_->cut.count(self_) && !links_->cut.count(peer))
                to->inbox_.push_back({self_, sequence, std::vector<u8>(p, p + length)});
            else
                lost_.insert(sequence);
            ++links_->sends;
            (void)reliable;
            return sequence;
        }
        u32 packet_status(u64 peer, u32 sequence) override {
            Link* to = links_->find(peer);
            if (lost_.count(sequence))
                return 3u;
            return to && to->delivered_from(self_, sequence) ? 2u : 1u;
        }
        bool is_acked(u64 peer, u32 sequence) override {
            Link* to = links_->find(peer);
            return to && to->delivered_from(self_, sequence);
        }
        void update_timers(float) override {}
        void receive(const Callback& deliver) override {
            std::vector<Payload> now;
            now.swap(inbox_);
            for (const Payload& p : now) {
                delivered_[p.from] = p.sequence;
                deliver.call<DeliverFunction>(p.from, p.sequence, p.bytes.data(), static_cast<u32>(p.bytes.size()),
                                              0.0f);
            }
        }
        void flush() override {}
        void handle_control(u64, u8, ByteReader&) override {}
        bool is_broken(u64 peer) override { return links_->broken.count({self_, peer}) != 0; }

    private:
        struct Payload {
            u64 from;
            u32 sequence;
            std::vector<u8> bytes;
        };
        bool delivered_from(u64 from, u32 sequence) const {
            auto it = delivered_.find(from);
            return it != delivered_.end() && static_cast<i32>(it->second - sequence) >= 0;
        }
        DirectLinks* links_;
        u64 self_;
        u32 next_sequence_ = 1;
        std::vector<Payload> inbox_;
        std::map<u64, u32> delivered_;
        std::set<u32> lost_;
    };

    Link& add(u64 peer) {
        links_.push_back({peer, std::make_unique<Link>(*this, peer)});
        return *links_.back().second;
    }
    Link* find(u64 peer) {
        for (auto& l : links_)
            if (l.first == peer)
                return l.second.get();
        return nullptr;
    }

    std::set<u64> cut;
    std::set<std::pair<u64, u64>> broken;  // {from, to}
    u64 sends = 0;

private:
    std::vector<std::pair<u64, std::unique_ptr<Link>>> links_;
};

// A clock whose time is *seconds (a double the test moves).
inline double virtual_seconds_since(void* context, u64& last) {
    const u64 now = static_cast<u64>(*static_cast<double*>(context) * 1e9 + 0.5);
    const double dt = static_cast<double>(now - last) / 1e9;
    last = now;
    return dt;
}

inline NetworkGameClock virtual_clock(double* seconds) { return NetworkGameClock{&virtual_seconds_since, seconds}; }

// A server's player list message: each player's peer id and slot.
inline std::vector<u8> player_list(const std::vector<std::pair<u64, u8>>& players) {
    std::vector<u8> m = {message_player_list, static_cast<u8>(players.size())};
    for (const auto& [peer, slot] : players) {
        for (int i = 0; i < 8; ++i)
            m.push_back(static_cast<u8>(peer >> (8 * i)));
        m.push_back(slot);
    }
    return m;
}

}  // namespace torven::test
