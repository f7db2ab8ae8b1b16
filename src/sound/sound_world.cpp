/*
 * Voices live in a dense array, with a map from sound id to array index; streams, links and
 * pending starts sit in separate lists that refer to a voice by id alone. play creates a voice and
 * queues its id for starting, while stop and the last step of update destroy voices at once. Ids
 * left behind in the other lists are recognised later by a failed lookup and dropped there. Live
 * worlds form a doubly linked list headed by a file-level pointer, so unloading a wav block can
 * reach each of them.
 */
#include "sound/sound_world.h"

#include <algorithm>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"

namespace torven {

namespace {
// Length of one decoded chunk. At 44100 Hz this gives 4410 frames, so a stereo chunk takes 4410 *
// 2 * 2 + 64 = 17704 bytes, and each stream holds two of them.
constexpr f32 stream_chunk_seconds = 0.1f;
SoundWorld* first_live_world = nullptr;
}  // namespace

void bring_out_wav_resource(void* /*user_data*/, void* block) {
    for (SoundWorld* w = first_live_world; w; w = w->next_live())
        w->stop_resource(block);
}

SoundWorld::SoundWorld(void* audio_handle, void* owner, bool no_device, audio::Output* output,
                       const UnitHandleTable* units)
    : listener_pose(matrix4x4_identity()),
      allocator_("sound_world", default_allocator()),
      audio_handle_(audio_handle),
      owner_(owner),
      index_of_(allocator_),
      voices_(allocator_),
      started_(allocator_),
      links_(allocator_),
      streams_(allocator_),
      mixer_(allocator_),
      units_(units) {
    next_live_ = first_live_world;
    if (next_live_)
        next_live_->previous_live_ = this;
    first_live_world = this;
    if (no_device)
        return;
    device_ = allocator_.make_new<AudioDevice>(output);
    // A device that fails to start is dropped, which leaves the world in the same state as
    // no_device: play returns 0 and update skips the output.
    if (!device_->init()) {
        device_->shutdown();
        allocator_.delete_object(device_);
        device_ = nullptr;
    }
}

SoundWorld::~SoundWorld() {
    (previous_live_ ? previous_live_->next_live_ : first_live_world) = next_live_;
    if (next_live_)
        next_live_->previous_live_ = previous_live_;
    // device_ needs no null check here, because play adds voices only when a device exists.
    for (AudioVoice* v : voices_)
        device_->destroy_voice(v);
    if (device_) {
        device_->shutdown();
        allocator_.delete_object(device_);
    }
    // Sources go after the voices, whose queued chunks lie in the buffers that the sources own.
    for (SoundStream& s : streams_)
        allocator_.delete_object(s.source);
    mixer_.free();
    streams_.free();
    links_.free();
    started_.free();
    voices_.free();
    index_of_ = HashMap<u32, u32>(allocator_);
}

AudioVoice* SoundWorld::voice(u32 id) {
    u32 i = index_of_.find(id);
    return i == HashMap<u32, u32>::not_found ? nullptr : voices_[index_of_.entry(i).value];
}

void SoundWorld::add_voice(AudioVoice* v) {
    voices_.push_back(v);
    v->sound_id = ++last_id_;
    index_of_[v->sound_id] = voices_.size() - 1;
}

// Fills the gap with the last voice, so removal is constant time but changes the order. With ids
// 4, 7, 9, removing 4 moves 9 to index 0 and updates its map entry. The map entry for id is erased
// last, so that removing the last voice, which briefly rewrites its own entry, still leaves none
// behind.
void SoundWorld::remove_voice(u32 id) {
    u32 i = index_of_.find(id);
    if (i == HashMap<u32, u32>::not_found)
        return;
    u32 index = index_of_.entry(i).value;
    AudioVoice* last = voices_.back();
    voices_[index] = last;
    index_of_[last->sound_id] = index;
    voices_.pop_back();
    index_of_.remove(id);
}

f32 SoundWorld::group_volume(u32 group_id) const {
    for (const MixerEntry& e : mixer_)
        if (e.group_id == group_id)
            return e.volume;
    return 1.0f;
}

u32 SoundWorld::play(const SoundResource& wav, bool looping, u32 group_id) {
    if (!device_)
        return 0;
    const char* name = wav.name ? wav.name : "(unnamed)";
    WavHeader header;
    if (const char* why = read_wav_header(wav.data, wav.size, header)) {
        log_message("sound", "wav \"%s\" refused: %s", name, why);
        return 0;
    }
    // A caller's group of 0 means the group stored in the wav itself.
    if (group_id == 0)
        group_id = header.group;
    AudioVoice* v = nullptr;
    if (header.format.format_tag == wav_format_vorbis) {
        const auto* data = static_cast<const u8*>(wav.data) + header.data_offset;
        auto* decoder = allocator_.make_new<VorbisPingPongDecoder>(data, header.data_size, stream_chunk_seconds,
                                                                   looping, allocator_);
        if (!decoder->valid()) {
            // A null error here means the stream opened but one of the two chunk buffers could not
            // be allocated.
            const char* why = decoder->decoder().error();
            log_message("sound", "wav \"%s\" refused: %s", name, why ? why : "no decoder memory");
            allocator_.delete_object(decoder);
            return 0;
        }
        v = device_->create_stream_voice(decoder->decoder().format());
        if (!v) {
            allocator_.delete_object(decoder);
            return 0;
        }
        // The voice was created from a format alone, so the block is recorded here for
        // stop_resource to match.
        v->resource = wav.data;
        add_voice(v);
        streams_.push_back(SoundStream{v->sound_id, decoder});
    } else {
        v = device_->create_memory_voice(header, wav.data, looping);
        if (!v) {
            log_message("sound", "wav \"%s\" refused: unplayable format", name);
            return 0;
        }
        add_voice(v);
    }
    v->group_id = group_id;
    v->group_volume = group_volume(group_id);
    started_.push_back(v->sound_id);
    return v->sound_id;
}

void SoundWorld::stop(u32 id) {
    AudioVoice* v = voice(id);
    if (!v)
        return;
    remove_voice(id);
    device_->destroy_voice(v);
}

u32 SoundWorld::stop_resource(const void* block) {
    u32 stopped = 0;
    for (u32 i = 0; i < voices_.size();) {
        if (voices_[i]->resource == block) {
            // i stays put after a stop, since remove_voice has moved another, still unchecked
            // voice into this slot.
            stop(voices_[i]->sound_id);
            ++stopped;
        } else {
            ++i;
        }
    }
    // Their streams read the block too: free them now, not at the next update.
    for (u32 i = 0; i < streams_.size();) {
        if (!voice(streams_[i].sound_id)) {
            allocator_.delete_object(streams_[i].source);
            streams_[i] = streams_.back();
            streams_.pop_back();
        } else {
            ++i;
        }
    }
    return stopped;
}

void SoundWorld::set_position(u32 id, const Matrix4x4& pose) {
    if (AudioVoice* v = voice(id)) {
        v->pose = pose;
        v->positioned = 1;
    }
}

void SoundWorld::set_range(u32 id, f32 range) {
    if (AudioVoice* v = voice(id))
        v->range = range;
}

void SoundWorld::set_volume(u32 id, f32 volume) {
    if (AudioVoice* v = voice(id))
        v->volume = volume;
}

void SoundWorld::set_mixer_volume(u32 group_id, f32 volume) {
    f32 current = group_volume(group_id);
    if (volume == current)
        return;
    MixerEntry* found = nullptr;
    for (MixerEntry& e : mixer_)
        if (e.group_id == group_id)
            found = &e;
    // The table keeps only groups whose volume differs from 1, the value group_volume gives for a
    // missing entry. Reaching this branch means the current volume is not 1, so an entry exists
    // and found is not null.
    if (volume == 1.0f) {
        mixer_.erase(found);
    } else if (found) {
        found->volume = volume;
    } else {
        mixer_.push_back(MixerEntry{group_id, volume});
        std::sort(mixer_.begin(), mixer_.end(),
                  [](const MixerEntry& a, const MixerEntry& b) { return a.group_id < b.group_id; });
    }
    for (AudioVoice* v : voices_)
        if (v->group_id == group_id)
            v->group_volume = volume;
}

void SoundWorld::set_environment(const SoundResource& environment) {
    if (!device_)
        return;
    audio::I3dl2Reverb parameters;
    // On refusal the reverb set earlier stays in force.
    if (!read_sound_environment(environment.data, environment.size, parameters)) {
        log_message("sound", "sound_environment \"%s\" refused: shorter than 52 bytes",
                    environment.name ? environment.name : "(unnamed)");
        return;
    }
    device_->set_reverb(parameters);
}

SoundLink SoundWorld::link(u32 id, const Unit& unit, const SceneGraph& graph, u32 node_index) {
    return link(id, unit.handle(), graph, node_index);
}

SoundLink SoundWorld::link(u32 id, u32 unit_handle, const SceneGraph& graph, u32 node_index) {
    SoundLink l{id, unit_handle, &graph, node_index};
    links_.push_back(l);
    return l;
}

// The order of steps matters: links move voices before mixing uses their poses, streams queue a
// first chunk before their voice starts, and new voices start before the reaping step asks whether
// they are playing.
void SoundWorld::update() {
    if (device_)
        device_->advance_output();
    // 1. Links follow their nodes while unit and voice live.
    for (u32 i = 0; i < links_.size();) {
        const SoundLink& l = links_[i];
        AudioVoice* v = voice(l.sound_id);
        bool unit_alive = units_ && units_->resolve(l.unit_handle) != nullptr;
        // The graph pointer is read only once the unit is known to be alive. A link that fails any
        // test is removed for good, and its voice keeps the last pose.
        if (v && unit_alive && l.node_index < l.scene_graph->node_count && l.scene_graph->world) {
            v->positioned = 1;
            v->pose = l.scene_graph->world[l.node_index];
            ++i;
        } else {
            links_[i] = links_.back();
            links_.pop_back();
        }
    }
    // 2. Streams: free orphans, refill the low ones.
    for (u32 i = 0; i < streams_.size();) {
        AudioVoice* v = voice(streams_[i].sound_id);
        if (!v) {
            allocator_.delete_object(streams_[i].source);
            streams_[i] = streams_.back();
            streams_.pop_back();
            continue;
        }
        // A source alternates between two buffers, so it may decode again only when at most one is
        // still queued. Each update adds at most one chunk per stream.
        if (!v->ended && v->queued_buffer_count() <= 1) {
            if (void* chunk = streams_[i].source->next_buffer())
                v->submit_buffer(chunk);
            else
                v->end_stream();
        }
        ++i;
    }
    // 3. Mix.
    for (AudioVoice* v : voices_)
        v->update_3d(listener_pose);
    // 4. Start.
    for (u32 id : started_)
        if (AudioVoice* v = voice(id))
            v->start();
    started_.resize(0);
    // 5. Reap.
    for (u32 i = 0; i < voices_.size();) {
        AudioVoice* v = voices_[i];
        if (!v->is_playing()) {
            // A reaped stream voice leaves its source in streams_, to be freed by step 2 of the
            // next update or by stop_resource.
            remove_voice(v->sound_id);
            device_->destroy_voice(v);
        } else {
            ++i;
        }
    }
}

}  // namespace torven
