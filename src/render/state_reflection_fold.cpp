#include "render/state_reflection_fold.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/core/assert.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/command_stream.h"
#include "render/render_scene_graph.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"

namespace torven {

namespace {

// What the frame does with a handle.
constexpr u8 handle_created = 1;
constexpr u8 handle_created_again = 2;
constexpr u8 handle_destroyed = 4;
constexpr u8 handle_destroyed_again = 8;
constexpr u8 handle_followed = 16;  // a staying part follows the graph
constexpr u8 handle_cancelled = 32;

MessageHead head_of(const CommandStream::Message& message) {
    MessageHead head{render_object_type_render_world, no_render_handle};
    read_payload(message.payload, message.payload_size, head);
    return head;
}

// A message of a stream, where it starts and where the next one does (the
// payload address holds until the stream is written), and how the rules of
// its type read it (read false: it stays as it is).
struct Entry {
    CommandStream::Message message;
    u32 offset;
    u32 end;
    MessageHead head;
    bool read;
    FoldedMessage folded;
};

void list_messages(CommandStream& stream, const FoldRuleTable& rules, Array<Entry>& entries) {
    // Every message takes at least a header and its MessageHead.
    entries.reserve((stream.end() - stream.start()) / (CommandStream::header_size + sizeof(MessageHead)));
    for (u32 offset = stream.start(); offset < stream.end();) {
        Entry entry;
        entry.offset = offset;
        offset = entry.end = stream.read_message(offset, entry.message);
        entry.head = head_of(entry.message);
        const FoldRules& type_rules = rules.rules(entry.head.type);
        entry.read = entry.head.type != render_object_type_render_world && type_rules.read &&
                     type_rules.read(entry.message.kind, entry.message.payload, entry.message.payload_size,
                                     entry.folded);
        entries.push_back(entry);
    }
}

// Moves the kept messages together at the start of the stream, in order, and
// the step marks with them (null: none); a mark whose step kept nothing goes.
void keep_only(CommandStream& stream, const Array<Entry>& entries, const Array<u8>& keep, Array<StepMark>* marks) {
    u32 to = stream.start();
    u32 mark = 0;
    const auto move_marks_before = [&](u32 offset) {
        for (; marks && mark < marks->size() && (*marks)[mark].first_stream_end <= offset; ++mark)
            (*marks)[mark].first_stream_end = to;
    };
    for (u32 i = 0; i < entries.size(); ++i) {
        move_marks_before(entries[i].offset);
        if (!keep[i])
            continue;
        const u32 size = entries[i].end - entries[i].offset;
        if (to != entries[i].offset)
            std::memmove(stream.data() + to, stream.data() + entries[i].offset, size);
        to += size;
    }
    move_marks_before(0xFFFFFFFFu);
    stream.truncate(to);
    if (!marks)
        return;
    u32 kept = 0;
    for (u32 i = 0; i < marks->size(); ++i)
        if (kept == 0 || (*marks)[i].first_stream_end != (*marks)[kept - 1].first_stream_end)
            (*marks)[kept++] = (*marks)[i];
    marks->resize(kept);
}

// Six words naming a field, an item, a group of items or a part of one
// object.
struct MessageKey {
    u32 words[6];
    bool operator==(const MessageKey& other) const { return std::memcmp(words, other.words, sizeof words) == 0; }
};

MessageKey key_of(const MessageHead& head, const u32* words, u32 count) {
    MessageKey key{{head.type, head.handle, 0, 0, 0, 0}};
    std::memcpy(&key.words[2], words, count * sizeof(u32));
    return key;
}

// Keys with a value each (open addressing), sized once for the keys they
// will hold.
template <class Value>
class KeyMap {
public:
    KeyMap(Allocator& allocator, u32 expected) : slots_(allocator) {
        u32 capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        slots_.resize(capacity);
        for (Slot& slot : slots_)
            slot.used = false;
    }

    // The value of key, added (value-initialised) when absent; added tells
    // which.
    Value& find_or_add(const MessageKey& key, bool& added) {
        Slot& slot = find(key);
        added = !slot.used;
        if (added) {
            slot = Slot{key, Value{}, true};
            ++count_;
            TORVEN_ASSERT(2 * count_ <= slots_.size(), "a key map holds more keys than it was made for");
        }
        return slot.value;
    }
    Value* lookup(const MessageKey& key) {
        Slot& slot = find(key);
        return slot.used ? &slot.value : nullptr;
    }

private:
    struct Slot {
        MessageKey key;
        Value value;
        bool used;
    };

    Slot& find(const MessageKey& key) {
        u64 hash = 0x9E3779B97F4A7C15ull;
        for (u32 word : key.words)
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        const u32 mask = slots_.size() - 1;
        for (u32 i = static_cast<u32>(hash >> 32) & mask;; i = (i + 1) & mask)
            if (!slots_[i].used || slots_[i].key == key)
                return slots_[i];
    }

    Array<Slot> slots_;
    u32 count_ = 0;
};

struct Nothing {};

class KeySet {
public:
    KeySet(Allocator& allocator, u32 expected) : map_(allocator, expected) {}
    // False when key was in the set already.
    bool insert(const MessageKey& key) {
        bool added;
        map_.find_or_add(key, added);
        return added;
    }
    bool contains(const MessageKey& key) { return map_.lookup(key) != nullptr; }

private:
    KeyMap<Nothing> map_;
};

// The messages of the frame in the order the render side applies them,
// with what the fold keeps of each.
class FrameMessages {
public:
    FrameMessages(StateReflectionFrame& frame, const FoldRuleTable& rules, Allocator& scratch)
        : first(scratch), late(scratch), blocks(scratch), keep_first(scratch), keep_late(scratch),
          keep_blocks(scratch) {
        list_messages(frame.first_stream, rules, first);
        list_messages(frame.late_stream, rules, late);
        blocks.reserve(frame.blocks_in_use);
        keep_blocks.reserve(frame.blocks_in_use);
        for (u32 b = 0; b < frame.blocks_in_use; ++b) {
            blocks.push_back(Array<Entry>(scratch));
            list_messages(frame.block(b), rules, blocks[b]);
            keep_blocks.push_back(all_kept(blocks[b].size(), scratch));
        }
        keep_first = all_kept(first.size(), scratch);
        keep_late = all_kept(late.size(), scratch);
    }

    // Messages that name parts, and that place items.
    u32 part_messages() const { return count_if([](const Entry& entry) { return names_part(entry); }); }
    u32 placing_messages() const { return count_if([](const Entry& entry) { return places(entry); }); }

    static bool names_part(const Entry& entry) {
        return entry.read && entry.folded.part_role != FoldedMessage::no_part;
    }
    static bool places(const Entry& entry) { return entry.read && entry.folded.effect == FoldedMessage::placed; }
    // Every message with its stream, in the order applied.
    template <class Act>
    void for_each(Act act) const {
        for (const Entry& entry : first)
            act(entry, true);
        for (const Array<Entry>& block : blocks)
            for (const Entry& entry : block)
                act(entry, false);
        for (const Entry& entry : late)
            act(entry, false);
    }

    Array<Entry> first, late;
    Array<Array<Entry>> blocks;
    Array<u8> keep_first, keep_late;
    Array<Array<u8>> keep_blocks;

private:
    template <class Test>
    u32 count_if(Test test) const {
        u32 count = 0;
        for_each([&](const Entry& entry, bool) { count += test(entry) ? 1 : 0; });
        return count;
    }
    static Array<u8> all_kept(u32 count, Allocator& scratch) {
        Array<u8> keep(scratch);
        keep.resize(count);
        if (count > 0)
            std::memset(keep.data(), 1, count);
        return keep;
    }
};

bool render_world_message(const Entry& entry, u32 kind, u32 size) {
    return entry.message.kind == kind && entry.message.payload_size >= size &&
           entry.head.type == render_object_type_render_world;
}

// Notes what the frame does with each handle: its creations and
// destructions.
void note_handles(const FrameMessages& messages, Array<u8>& flags) {
    const auto note = [&flags](u32 handle, u8 once, u8 again) {
        if (handle < flags.size())
            flags[handle] |= (flags[handle] & once) ? again : once;
    };
    for (const Entry& entry : messages.first)
        if (render_world_message(entry, creation_message_kind, creation_message_size))
            note(entry.head.handle, handle_created, handle_created_again);
    for (const Entry& entry : messages.late)
        if (render_world_message(entry, destruction_message_kind, sizeof(MessageHead)))
            note(entry.head.handle, handle_destroyed, handle_destroyed_again);
}

// The world time at which a first-stream message at offset was written (the
// end of its step); now for one past every mark.
f32 written_at(const FoldClock& clock, u32 offset) {
    if (!clock.marks)
        return clock.now;
    const Array<StepMark>& marks = *clock.marks;
    const StepMark* mark = std::upper_bound(marks.begin(), marks.end(), offset, [](u32 at, const StepMark& step) {
        return at < step.first_stream_end;
    });
    return mark != marks.end() ? mark->time : clock.now;
}

// The parts that the frame both creates and ends: by a message that ends
// them, with a scene graph the frame destroys that they follow, or, in an
// undrawn world, by outliving their lifetime. The render side would make
// them and drop them unseen: every message naming them goes. Parts that stay
// keep the scene graphs they follow (their objects act on its destruction).
class PartFold {
public:
    PartFold(Allocator& scratch, const FrameMessages& messages, const FoldClock& clock, Array<u8>& flags)
        : cancelled_(scratch, messages.part_messages()) {
        KeySet ended(scratch, messages.part_messages());
        messages.for_each([&](const Entry& entry, bool first) {
            const FoldedMessage& folded = entry.folded;
            if (!entry.read)
                return;
            const bool graph_goes = folded.graph < flags.size() && (flags[folded.graph] & handle_destroyed);
            if (folded.part_role == FoldedMessage::ends_part ||
                (folded.part_role == FoldedMessage::follows_graph && folded.ends_with_graph && graph_goes) ||
                (folded.part_role == FoldedMessage::creates_part && first && clock.undrawn &&
                 folded.lifetime >= 0 && clock.now - written_at(clock, entry.offset) > folded.lifetime))
                ended.insert(part_key(entry));
        });
        messages.for_each([&](const Entry& entry, bool) {
            if (entry.read && entry.folded.part_role == FoldedMessage::creates_part && ended.contains(part_key(entry)))
                cancelled_.insert(part_key(entry));
        });
        messages.for_each([&](const Entry& entry, bool) {
            const FoldedMessage& folded = entry.folded;
            if (entry.read && folded.part_role == FoldedMessage::follows_graph && folded.graph < flags.size() &&
                !cancelled_.contains(part_key(entry)))
                flags[folded.graph] |= handle_followed;
        });
    }

    static MessageKey part_key(const Entry& entry) { return key_of(entry.head, &entry.folded.part, 1); }

    bool names_cancelled(const Entry& entry) {
        return entry.read && entry.folded.part_role != FoldedMessage::no_part && cancelled_.contains(part_key(entry));
    }

private:
    KeySet cancelled_;
};

// The creations of objects destroyed in the same frame, where their type
// allows, go with their render objects; their handles are marked and listed
// in cancelled.
void cancel_creations(StateReflectionFrame& frame, FrameMessages& messages, const FoldRuleTable& rules,
                      Array<u8>& flags, Array<u32>& cancelled) {
    for (u32 i = 0; i < messages.first.size(); ++i) {
        const CommandStream::Message& message = messages.first[i].message;
        if (!render_world_message(messages.first[i], creation_message_kind, creation_message_size))
            continue;
        const u32 handle = messages.first[i].head.handle;
        CreationMessage creation;
        read_payload(message.payload, message.payload_size, creation);
        auto* object = static_cast<RenderObject*>(creation.object.get());
        if (handle >= flags.size() || !object || flags[handle] != (handle_created | handle_destroyed) ||
            !rules.rules(object->type_id).cancellable)
            continue;
        flags[handle] |= handle_cancelled;
        messages.keep_first[i] = 0;
        frame.render_object_allocator->delete_object(object);
        cancelled.push_back(handle);
    }
}

// The render side applies a message of type scene graph as a matrix update
// whatever its kind; false for one it would refuse.
bool matrix_update(const CommandStream::Message& message, MatrixUpdateHeader& header) {
    if (!read_payload(message.payload, message.payload_size, header) ||
        header.type_id != render_object_type_scene_graph)
        return false;
    const u64 count = header.entry_count;
    if (count > 0 && (header.entry_offset < matrix_update_header_size ||
                      header.entry_offset + count * matrix_update_entry_size > message.payload_size))
        return false;
    const auto* entries = static_cast<const u8*>(message.payload) + header.entry_offset;
    for (u64 i = 0; i < count; ++i) {
        i16 node;
        std::memcpy(&node, entries + i * matrix_update_entry_size + sizeof(Matrix4x4), sizeof node);
        if (node < 0 || static_cast<u32>(node) >= max_scene_graph_nodes)
            return false;
    }
    return true;
}

// The latest matrix of each changed node of each graph.
class MatrixFold {
public:
    MatrixFold(Allocator& allocator, u32 handle_limit) : slot_of_(allocator), graphs_(allocator), nodes_(allocator) {
        slot_of_.resize(handle_limit);
        for (u32& slot : slot_of_)
            slot = no_slot;
    }

    // Takes in one message; messages come from the last applied to the first.
    void add_earlier(const MatrixUpdateHeader& header, const u8* payload) {
        u32& slot = slot_of_[header.render_handle];
        if (slot == no_slot) {
            slot = graphs_.size();
            graphs_.push_back(Graph{header.render_handle, {}});
        }
        Graph& graph = graphs_[slot];
        // Within a message too the later entry of a node wins.
        for (u32 i = header.entry_count; i-- > 0;) {
            const u8* entry = payload + header.entry_offset + i * matrix_update_entry_size;
            i16 node;
            std::memcpy(&node, entry + sizeof(Matrix4x4), sizeof node);
            const u32 n = static_cast<u32>(node);
            const u64 bit = u64{1} << (n % 64);
            if (graph.nodes[n / 64] & bit)
                continue;
            graph.nodes[n / 64] |= bit;
            NodeMatrix matrix{slot, n, {}};
            std::memcpy(&matrix.matrix, entry, sizeof matrix.matrix);
            nodes_.push_back(matrix);
        }
    }

    bool empty() const { return nodes_.empty(); }

    // One message per graph with a changed node, nodes in increasing order.
    void write(CommandStream& block) {
        std::sort(nodes_.begin(), nodes_.end(), [](const NodeMatrix& a, const NodeMatrix& b) {
            return a.graph != b.graph ? a.graph < b.graph : a.node < b.node;
        });
        for (u32 first = 0; first < nodes_.size();) {
            u32 last = first;
            while (last < nodes_.size() && nodes_[last].graph == nodes_[first].graph)
                ++last;
            const u32 count = last - first;
            u8* payload = static_cast<u8*>(block.write_message(
                matrix_update_message_kind, matrix_update_header_size + count * matrix_update_entry_size));
            if (!payload)
                return;
            const MatrixUpdateHeader header{render_object_type_scene_graph, graphs_[nodes_[first].graph].handle,
                                            count, matrix_update_header_size};
            std::memcpy(payload, &header, sizeof header);
            u8* entry = payload + matrix_update_header_size;
            for (u32 i = first; i < last; ++i, entry += matrix_update_entry_size) {
                std::memcpy(entry, &nodes_[i].matrix, sizeof(Matrix4x4));
                const u16 tail[2] = {static_cast<u16>(nodes_[i].node), 0};
                std::memcpy(entry + sizeof(Matrix4x4), tail, sizeof tail);
            }
            first = last;
        }
    }

private:
    static constexpr u32 no_slot = 0xFFFFFFFFu;
    struct Graph {
        u32 handle;
        u64 nodes[8];
    };
    static_assert(8 * 64 >= max_scene_graph_nodes);
    struct NodeMatrix {
        u32 graph;
        u32 node;
        Matrix4x4 matrix;
    };

    Array<u32> slot_of_;  // handle -> graph slot
    Array<Graph> graphs_;
    Array<NodeMatrix> nodes_;
};

// The messages that place one item, walked from the last back: the last
// stays (its content is the item's); the run of the same shape before it
// keeps its first message (which gave the item its place) and the message
// before that run, of another shape, which moved it (so the run's first
// moves it last whatever the render side held); earlier ones go. A last
// message that removes the item needs nothing before it.
struct Placement {
    u32 shape[3];
    u8* run_start;  // keep flag of the run's first message so far
    u8* latest;
    bool run_start_opens;  // that message opens a group (it stays)
    bool settled;          // the messages before go
};

// The first message of the frame that places an item in each group of an
// object, by the address of its entry: it stays where it is, since the
// render side makes groups in the order they are first named.
class GroupOpeners {
public:
    GroupOpeners(Allocator& scratch, const FrameMessages& messages)
        : openers_(scratch, messages.placing_messages()) {
        KeySet named(scratch, messages.placing_messages());
        messages.for_each([&](const Entry& entry, bool) {
            if (entry.read && entry.folded.effect == FoldedMessage::placed && entry.folded.shape[0] > 0 &&
                named.insert(key_of(entry.head, &entry.folded.shape[1], 2)))
                openers_.insert(address_key(entry));
        });
    }
    bool opens(const Entry& entry) { return openers_.contains(address_key(entry)); }

private:
    static MessageKey address_key(const Entry& entry) {
        const Entry* address = &entry;
        MessageKey key{};
        std::memcpy(key.words, &address, sizeof address);
        return key;
    }
    KeySet openers_;
};

// Walks messages from the last applied back, dropping those that go with a
// cancelled object or part and those a later message makes void; matrix
// updates (when matrices is given) go into it.
class Walk {
public:
    // replacing, placing: how many of the walked messages replace and place.
    Walk(Allocator& scratch, u32 replacing, u32 placing, const Array<u8>& flags, PartFold& parts,
         GroupOpeners& openers, MatrixFold* matrices)
        : flags_(flags), parts_(parts), openers_(openers), matrices_(matrices), replaced_(scratch, replacing),
          placements_(scratch, placing) {}

    void earlier(const Entry& entry, u8& keep) {
        if (!keep)
            return;
        const CommandStream::Message& message = entry.message;
        const MessageHead& head = entry.head;
        if (head.type == render_object_type_render_world) {
            // A destruction of a cancelled object goes with its creation.
            keep = !(message.kind == destruction_message_kind && addressed_to_cancelled(head.handle));
            return;
        }
        if (addressed_to_cancelled(head.handle)) {
            keep = 0;
            return;
        }
        MatrixUpdateHeader header;
        if (matrices_ && matrix_update(message, header) && header.render_handle < flags_.size()) {
            matrices_->add_earlier(header, static_cast<const u8*>(message.payload));
            keep = 0;
            return;
        }
        const FoldedMessage& folded = entry.folded;
        if (!entry.read)
            return;
        if (parts_.names_cancelled(entry))
            keep = 0;
        else if (folded.effect == FoldedMessage::replaced)
            keep = replaced_.insert(key_of(head, folded.key, 4));
        else if (folded.effect == FoldedMessage::placed)
            place(key_of(head, folded.key, 4), folded.shape, keep, openers_.opens(entry));
    }

private:
    bool addressed_to_cancelled(u32 handle) const {
        return handle < flags_.size() && (flags_[handle] & handle_cancelled);
    }

    void place(const MessageKey& key, const u32 (&shape)[3], u8& keep, bool opens) {
        bool added;
        Placement& item = placements_.find_or_add(key, added);
        if (added) {
            std::memcpy(item.shape, shape, sizeof item.shape);
            item.run_start = item.latest = &keep;
            item.run_start_opens = opens;
            item.settled = shape[0] == 0;
        } else if (item.settled) {
            keep = opens;
        } else if (std::memcmp(item.shape, shape, sizeof item.shape) == 0) {
            if (item.run_start != item.latest && !item.run_start_opens)
                *item.run_start = 0;
            item.run_start = &keep;
            item.run_start_opens = opens;
        } else {
            // This message moved the item: it stays, and those before go.
            item.settled = true;
        }
    }

    const Array<u8>& flags_;
    PartFold& parts_;
    GroupOpeners& openers_;
    MatrixFold* matrices_;
    KeySet replaced_;
    KeyMap<Placement> placements_;
};

}  // namespace

void fold_state_reflection_frame(StateReflectionFrame& frame, u32 handle_limit, const FoldRuleTable& rules,
                                 const FoldClock& clock, Array<u32>& cancelled) {
    TempAllocator scratch;
    Array<u8> flags(scratch);
    flags.resize(handle_limit);
    if (handle_limit > 0)
        std::memset(flags.data(), 0, handle_limit);
    FrameMessages messages(frame, rules, scratch);
    note_handles(messages, flags);
    PartFold parts(scratch, messages, clock, flags);
    cancel_creations(frame, messages, rules, flags, cancelled);
    GroupOpeners openers(scratch, messages);

    const auto count = [](const Array<Entry>& entries, FoldedMessage::Effect effect) {
        u32 n = 0;
        for (const Entry& entry : entries)
            n += entry.read && entry.folded.effect == effect ? 1 : 0;
        return n;
    };
    for (auto [entries, keep] : {std::pair{&messages.first, &messages.keep_first},
                                 std::pair{&messages.late, &messages.keep_late}}) {
        Walk walk(scratch, count(*entries, FoldedMessage::replaced), count(*entries, FoldedMessage::placed), flags,
                  parts, openers, nullptr);
        for (u32 i = entries->size(); i-- > 0;)
            walk.earlier((*entries)[i], (*keep)[i]);
    }
    u32 replacing = 0, placing = 0;
    for (const Array<Entry>& block : messages.blocks) {
        replacing += count(block, FoldedMessage::replaced);
        placing += count(block, FoldedMessage::placed);
    }
    MatrixFold matrices(scratch, handle_limit);
    Walk blocks(scratch, replacing, placing, flags, parts, openers, &matrices);
    for (u32 b = messages.blocks.size(); b-- > 0;)
        for (u32 i = messages.blocks[b].size(); i-- > 0;)
            blocks.earlier(messages.blocks[b][i], messages.keep_blocks[b][i]);

    keep_only(frame.first_stream, messages.first, messages.keep_first, clock.marks);
    keep_only(frame.late_stream, messages.late, messages.keep_late, nullptr);
    // Block 0 keeps what stays of every block, in order, and block 1 takes
    // the folded matrices.
    CommandStream& block0 = frame.block(0);
    keep_only(block0, messages.blocks[0], messages.keep_blocks[0], nullptr);
    for (u32 b = 1; b < messages.blocks.size(); ++b) {
        for (u32 i = 0; i < messages.blocks[b].size(); ++i) {
            if (!messages.keep_blocks[b][i])
                continue;
            const CommandStream::Message& message = messages.blocks[b][i].message;
            void* copy = block0.write_message(message.kind, message.payload_size);
            if (copy && message.payload_size)
                std::memcpy(copy, message.payload, message.payload_size);
        }
    }
    frame.blocks_in_use = 1;
    if (!matrices.empty())
        matrices.write(frame.block(frame.reserve_blocks(1)));
}

}  // namespace torven
