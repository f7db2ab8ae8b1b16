#include "render/state_reflection_fold.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/command_stream.h"
#include "render/gui_description.h"
#include "render/material.h"
#include "render/render_object.h"
#include "render/render_scene_graph.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/shading_environment.h"
#include "render/state_reflection_frame.h"
#include "world/line_object.h"
#include "world/line_object_drawer.h"
#include "world/particle_world.h"

namespace torven {

namespace {

// What the frame does with a handle.
constexpr u8 handle_created = 1;
constexpr u8 handle_created_again = 2;
constexpr u8 handle_destroyed = 4;
constexpr u8 handle_destroyed_again = 8;
constexpr u8 handle_linked = 16;  // a particle link names it
constexpr u8 handle_cancelled = 32;

// A viewport's rectangle message: {type, handle, x, y, width, height}.
constexpr u32 viewport_state_size = 8 + 4 * 4;

u32 read_u32(const void* bytes) {
    u32 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A message of a stream, where it starts and where the next one does; the
// payload address holds until the stream is written.
struct Entry {
    CommandStream::Message message;
    u32 offset;
    u32 end;
};

void list_messages(CommandStream& stream, Array<Entry>& entries) {
    // Every message takes at least a header and the {type, handle} words.
    entries.reserve((stream.end() - stream.start()) / (CommandStream::header_size + 8));
    for (u32 offset = stream.start(); offset < stream.end();) {
        Entry entry;
        entry.offset = offset;
        offset = entry.end = stream.read_message(offset, entry.message);
        entries.push_back(entry);
    }
}

// Moves the kept messages together at the start of the stream, in order.
void keep_only(CommandStream& stream, const Array<Entry>& entries, const Array<u8>& keep) {
    u32 to = stream.start();
    for (u32 i = 0; i < entries.size(); ++i) {
        if (!keep[i])
            continue;
        const u32 size = entries[i].end - entries[i].offset;
        if (to != entries[i].offset)
            std::memmove(stream.data() + to, stream.data() + entries[i].offset, size);
        to += size;
    }
    stream.truncate(to);
}

// Six words naming what messages act on: the object and field a state
// message sets (a later message of the same key overwrites all that an
// earlier one set, whatever the render side held), or a particle effect.
struct MessageKey {
    u32 words[6];
    bool operator==(const MessageKey& other) const { return std::memcmp(words, other.words, sizeof words) == 0; }
};

// The key of a state message that a later one of its key replaces; false for
// every other message, and for one the render side would refuse (it
// replaces nothing).
bool replace_key(const CommandStream::Message& message, MessageKey& key) {
    if (message.payload_size < 8)
        return false;
    const auto* payload = static_cast<const u8*>(message.payload);
    const u32 size = message.payload_size;
    const u32 type = read_u32(payload);
    const u32 kind = message.kind;
    key = MessageKey{{type, kind, read_u32(payload + 4), 0, 0, 0}};
    switch (type) {
    case render_object_type_mesh_object:
    case render_object_type_lod_object:
        return kind == state_message_kind && size >= visibility_message_size;
    case render_object_type_camera:
        return kind == state_message_kind && size >= 8 + sizeof(CameraState);
    case render_object_type_light: {
        // A light recomputes its bounds only when their fields change: a
        // state of another type leaves bounds that depend on what came before.
        if (kind != state_message_kind || size < 8 + sizeof(LightState))
            return false;
        LightState state;
        std::memcpy(&state, payload + 8, sizeof state);
        return state.type == light_type_omni || state.type == light_type_spot;
    }
    case render_object_type_viewport:
        return kind == state_message_kind && size >= viewport_state_size;
    case render_object_type_material:
        if (kind >= material_message_scalar && kind <= material_message_vector3) {
            key.words[3] = size >= 12 ? read_u32(payload + 8) : 0;
            return size >= 12 + 4 * (kind - material_message_scalar + 1);
        }
        if (kind == material_message_drop_texture && size >= 12) {
            key.words[3] = read_u32(payload + 8);
            return true;
        }
        return false;
    case render_object_type_shading_environment:
        if (kind == shading_message_variable && size >= 20) {
            // {data offset, size, slot}: one variable's bytes.
            std::memcpy(&key.words[3], payload + 8, 12);
            return key.words[3] >= 20 && key.words[3] + static_cast<u64>(key.words[4]) <= size;
        }
        if (kind == shading_message_block && size >= 16) {
            const u32 offset = read_u32(payload + 8);
            return offset >= 16 && offset + static_cast<u64>(read_u32(payload + 12)) <= size;
        }
        return false;
    case render_object_type_gui:
        if (kind == gui_description_message_kind)
            return size >= gui_description_message_size;
        if (kind == gui_primitive_message_kind && size >= gui_primitive_header_size) {
            // {id, layer, vertex count, vertex offset, material}.
            const u32 count = read_u32(payload + 16), offset = read_u32(payload + 20);
            key.words[3] = read_u32(payload + 8);
            return offset <= size && count <= (size - offset) / sizeof(GuiVertex);
        }
        return false;
    case render_object_type_line_object_drawer:
        if (kind == line_dispatch_message_kind && size >= line_dispatch_header_size) {
            // {line object id, line count, lines offset}.
            const u32 count = read_u32(payload + 12), offset = read_u32(payload + 16);
            key.words[3] = read_u32(payload + 8);
            return offset >= line_dispatch_header_size && offset + static_cast<u64>(count) * sizeof(Line) <= size;
        }
        return false;
    case render_object_type_particle_world:
        // A move sets the effect's next pose; stops and destructions mark
        // the effect in a set.
        if ((kind == particle_message_move && size >= particle_move_message_size) ||
            ((kind == particle_message_stop_spawning || kind == particle_message_destroy) &&
             size >= particle_id_message_size)) {
            key.words[3] = read_u32(payload + 8);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// A set of keys (open addressing), sized once for the keys it will hold.
class KeySet {
public:
    KeySet(Allocator& allocator, u32 expected) : slots_(allocator) {
        u32 capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        slots_.resize(capacity);
        for (Slot& slot : slots_)
            slot.used = false;
    }

    // False when key was in the set already.
    bool insert(const MessageKey& key) {
        Slot& slot = find(key);
        if (slot.used)
            return false;
        slot = Slot{key, true};
        ++count_;
        TORVEN_ASSERT(2 * count_ <= slots_.size(), "a key set holds more keys than it was made for");
        return true;
    }
    bool contains(const MessageKey& key) { return find(key).used; }

private:
    struct Slot {
        MessageKey key;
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

// The render side applies a message of type scene graph as a matrix update
// whatever its kind; false for one it would refuse.
bool matrix_update(const CommandStream::Message& message, MatrixUpdateHeader& header) {
    if (message.payload_size < matrix_update_header_size)
        return false;
    std::memcpy(&header, message.payload, sizeof header);
    if (header.type_id != render_object_type_scene_graph)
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

// The render objects whose whole life a frame may hold: a unit's. Their
// destructors free memory only, so the main thread may run them.
bool cancellable(u32 type) {
    switch (type) {
    case render_object_type_scene_graph:
    case render_object_type_mesh_object:
    case render_object_type_camera:
    case render_object_type_material:
    case render_object_type_light:
    case render_object_type_lod_object:
        return true;
    default:
        return false;
    }
}

// {type, handle} of a message addressed to a render object (not the render
// world), the handle cancelled.
bool addressed_to_cancelled(const CommandStream::Message& message, const Array<u8>& flags) {
    if (message.payload_size < 8)
        return false;
    const u32 type = read_u32(message.payload);
    const u32 handle = read_u32(static_cast<const u8*>(message.payload) + 4);
    return type != render_object_type_render_world && handle < flags.size() && (flags[handle] & handle_cancelled);
}

bool render_world_message(const CommandStream::Message& message, u32 kind, u32 size) {
    return message.kind == kind && message.payload_size >= size &&
           read_u32(message.payload) == render_object_type_render_world;
}

u32 handle_of(const CommandStream::Message& message) { return read_u32(static_cast<const u8*>(message.payload) + 4); }

// Notes what the frame does with each handle: its creations and
// destructions.
void note_handles(const Array<Entry>& first, const Array<Entry>& late, Array<u8>& flags) {
    const auto note = [&flags](u32 handle, u8 once, u8 again) {
        if (handle < flags.size())
            flags[handle] |= (flags[handle] & once) ? again : once;
    };
    for (const Entry& entry : first)
        if (render_world_message(entry.message, creation_message_kind, creation_message_size))
            note(handle_of(entry.message), handle_created, handle_created_again);
    for (const Entry& entry : late)
        if (render_world_message(entry.message, destruction_message_kind, 8))
            note(handle_of(entry.message), handle_destroyed, handle_destroyed_again);
}

// The particle effect a particle world message names ({world handle, id});
// false for a message that names none (resource replacements, material
// tables) or that the render side would refuse.
bool effect_of(const CommandStream::Message& message, MessageKey& key) {
    if (message.payload_size < 8 || read_u32(message.payload) != render_object_type_particle_world)
        return false;
    u32 id_offset = 8, size = 0;
    switch (message.kind) {
    case particle_message_create:
        id_offset = 88;
        size = particle_create_message_size;
        break;
    case particle_message_move:
        size = particle_move_message_size;
        break;
    case particle_message_link:
        size = particle_link_message_size;
        break;
    case particle_message_stop_spawning:
    case particle_message_destroy:
        size = particle_id_message_size;
        break;
    default:
        return false;
    }
    if (message.payload_size < size)
        return false;
    const auto* payload = static_cast<const u8*>(message.payload);
    const u32 world = read_u32(payload + 4), id = read_u32(payload + id_offset);
    key = MessageKey{{render_object_type_particle_world, 0, world, id, 0, 0}};
    return true;
}

// The particle effects that the frame both creates and ends, by a
// destruction or by a link that destroys them with a scene graph the frame
// destroys. The render side would make them and drop them unseen: every
// message naming them goes. Effects that stay keep the scene graphs they are
// linked to (the particle world acts on their destruction).
class EffectFold {
public:
    EffectFold(Allocator& scratch, const Array<Entry>& first, const Array<Entry>& late,
               const Array<Array<Entry>>& blocks, Array<u8>& flags)
        : cancelled_(scratch, first.size()) {
        u32 messages = first.size() + late.size();
        for (const Array<Entry>& block : blocks)
            messages += block.size();
        KeySet ended(scratch, messages);
        MessageKey key;
        for (const Entry& entry : late)
            if (entry.message.kind == particle_message_destroy && effect_of(entry.message, key))
                ended.insert(key);
        // Links {id, node, graph handle, offset, mode}, wherever they are.
        const auto each_link = [&](auto&& act) {
            const auto walk = [&](const Array<Entry>& entries) {
                MessageKey effect;
                for (const Entry& entry : entries)
                    if (entry.message.kind == particle_message_link && effect_of(entry.message, effect))
                        act(effect, static_cast<const u8*>(entry.message.payload));
            };
            walk(first);
            walk(late);
            for (const Array<Entry>& block : blocks)
                walk(block);
        };
        each_link([&](const MessageKey& effect, const u8* link) {
            const u32 graph = read_u32(link + 16);
            if (read_u32(link + 84) == particle_link_destroy && graph < flags.size() &&
                (flags[graph] & handle_destroyed))
                ended.insert(effect);
        });
        for (const Entry& entry : first)
            if (entry.message.kind == particle_message_create && effect_of(entry.message, key) && ended.contains(key))
                cancelled_.insert(key);
        each_link([&](const MessageKey& effect, const u8* link) {
            const u32 graph = read_u32(link + 16);
            if (!cancelled_.contains(effect) && graph < flags.size())
                flags[graph] |= handle_linked;
        });
    }

    bool names_cancelled(const CommandStream::Message& message) {
        MessageKey key;
        return effect_of(message, key) && cancelled_.contains(key);
    }

private:
    KeySet cancelled_;
};

// The creations of a unit's objects destroyed in the same frame go, with
// their render objects; their handles are marked and listed in cancelled.
void cancel_creations(StateReflectionFrame& frame, const Array<Entry>& first, Array<u8>& keep, Array<u8>& flags,
                      Array<u32>& cancelled) {
    for (u32 i = 0; i < first.size(); ++i) {
        const CommandStream::Message& message = first[i].message;
        if (!render_world_message(message, creation_message_kind, creation_message_size))
            continue;
        const u32 handle = handle_of(message);
        RenderObject* object;
        std::memcpy(&object, static_cast<const u8*>(message.payload) + 12, sizeof object);
        if (handle >= flags.size() || !object || flags[handle] != (handle_created | handle_destroyed) ||
            !cancellable(object->type_id))
            continue;
        flags[handle] |= handle_cancelled;
        keep[i] = 0;
        frame.render_object_allocator->delete_object(object);
        cancelled.push_back(handle);
    }
}

// Whether a message goes with a cancelled object or effect: a destruction of
// a cancelled object, or a message addressed to one or naming the effect.
bool names_cancelled(const CommandStream::Message& message, const Array<u8>& flags, EffectFold& effects) {
    if (addressed_to_cancelled(message, flags) || effects.names_cancelled(message))
        return true;
    if (!render_world_message(message, destruction_message_kind, 8))
        return false;
    const u32 handle = handle_of(message);
    return handle < flags.size() && (flags[handle] & handle_cancelled);
}

// Walks a stream from its last message back, dropping what goes with a
// cancelled object or effect and the messages that a later one replaces.
void drop_replaced(const Array<Entry>& entries, Array<u8>& keep, const Array<u8>& flags, EffectFold& effects,
                   Allocator& scratch) {
    KeySet keys(scratch, entries.size());
    for (u32 i = entries.size(); i-- > 0;) {
        if (!keep[i])
            continue;
        const CommandStream::Message& message = entries[i].message;
        MessageKey key;
        if (names_cancelled(message, flags, effects) || (replace_key(message, key) && !keys.insert(key)))
            keep[i] = 0;
    }
}

// Walks the blocks from the last message applied back: matrix updates go
// into matrices, and what goes with a cancelled object or effect and the
// messages that a later one replaces are dropped.
void fold_blocks(const Array<Array<Entry>>& blocks, Array<Array<u8>>& keep, const Array<u8>& flags,
                 EffectFold& effects, MatrixFold& matrices, Allocator& scratch) {
    u32 messages = 0;
    for (const Array<Entry>& block : blocks)
        messages += block.size();
    KeySet keys(scratch, messages);
    for (u32 b = blocks.size(); b-- > 0;) {
        for (u32 i = blocks[b].size(); i-- > 0;) {
            const CommandStream::Message& message = blocks[b][i].message;
            keep[b][i] = 0;
            if (names_cancelled(message, flags, effects))
                continue;
            MatrixUpdateHeader header;
            if (matrix_update(message, header) && header.render_handle < flags.size()) {
                matrices.add_earlier(header, static_cast<const u8*>(message.payload));
                continue;
            }
            MessageKey key;
            keep[b][i] = !(replace_key(message, key) && !keys.insert(key));
        }
    }
}

Array<u8> all_kept(u32 count, Allocator& scratch) {
    Array<u8> keep(scratch);
    keep.resize(count);
    if (count > 0)
        std::memset(keep.data(), 1, count);
    return keep;
}

}  // namespace

void fold_state_reflection_frame(StateReflectionFrame& frame, u32 handle_limit, Array<u32>& cancelled) {
    TempAllocator scratch;
    Array<u8> flags(scratch);
    flags.resize(handle_limit);
    if (handle_limit > 0)
        std::memset(flags.data(), 0, handle_limit);
    const u32 block_count = frame.blocks_in_use;
    Array<Entry> first(scratch), late(scratch);
    Array<Array<Entry>> blocks(scratch);
    list_messages(frame.first_stream, first);
    list_messages(frame.late_stream, late);
    blocks.reserve(block_count);
    for (u32 b = 0; b < block_count; ++b) {
        blocks.push_back(Array<Entry>(scratch));
        list_messages(frame.block(b), blocks[b]);
    }
    note_handles(first, late, flags);
    EffectFold effects(scratch, first, late, blocks, flags);

    Array<u8> keep_first = all_kept(first.size(), scratch);
    Array<u8> keep_late = all_kept(late.size(), scratch);
    Array<Array<u8>> keep_blocks(scratch);
    keep_blocks.reserve(block_count);
    for (u32 b = 0; b < block_count; ++b)
        keep_blocks.push_back(all_kept(blocks[b].size(), scratch));
    cancel_creations(frame, first, keep_first, flags, cancelled);
    drop_replaced(first, keep_first, flags, effects, scratch);
    drop_replaced(late, keep_late, flags, effects, scratch);
    MatrixFold matrices(scratch, handle_limit);
    fold_blocks(blocks, keep_blocks, flags, effects, matrices, scratch);

    keep_only(frame.first_stream, first, keep_first);
    keep_only(frame.late_stream, late, keep_late);
    // Block 0 keeps what stays of every block, in order, and block 1 takes
    // the folded matrices.
    CommandStream& block0 = frame.block(0);
    keep_only(block0, blocks[0], keep_blocks[0]);
    for (u32 b = 1; b < block_count; ++b) {
        for (u32 i = 0; i < blocks[b].size(); ++i) {
            if (!keep_blocks[b][i])
                continue;
            const CommandStream::Message& message = blocks[b][i].message;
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
