#pragma once
// The sound manager of one game world: plays "wav" resources from memory or
// streamed from Ogg Vorbis, positions them or leaves them on fixed panning,
// lets them follow unit nodes, applies per-sound and per-group volumes and
// the reverb environment, and removes finished sounds.
//
// Sound ids start at 1 and are never reused; 0 means no sound (what play
// returns without a device). Operations on unknown ids do nothing. A played
// sound starts at the next update, so one played and stopped in the same
// frame never sounds. Main thread only.
//
//   SoundWorld sounds(handle, owner, false, nullptr, &units);
//   u32 id = sounds.play(wav, false, 0);   sounds.update();

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "sound/audio_device.h"
#include "sound/vorbis_decoder.h"
#include "sound/wav_resource.h"

namespace torven {

class SceneGraph;
class Unit;
class UnitHandleTable;

struct SoundLink {
    u32 sound_id;
    u32 unit_handle;  // slot in the low 16 bits, generation in the high 16
    const SceneGraph* scene_graph;
    u32 node_index;
};

struct SoundStream {
    u32 sound_id;
    StreamSource* source;
};

static_assert(offsetof(SoundLink, scene_graph) == 8 && offsetof(SoundLink, node_index) == 16 &&
                  sizeof(SoundLink) == 24 && offsetof(SoundStream, source) == 8 && sizeof(SoundStream) == 16,
              "sound record layouts (docs/layout.md)");

struct MixerEntry {
    u32 group_id;
    f32 volume;
};

// The "wav" type's bring-out hook: every live sound world stops the sounds
// that play from block before the resource manager frees it. Main thread.
void bring_out_wav_resource(void* user_data, void* block);

class SoundWorld {
public:
    // no_device: run without sound (play returns 0). output: where the
    // device mixes to (null: the shared SDL device, else a null output).
    // units resolves linked units' handles; null drops every link.
    SoundWorld(void* audio_handle, void* owner, bool no_device, audio::Output* output = nullptr,
               const UnitHandleTable* units = nullptr);
    ~SoundWorld();
    SoundWorld(const SoundWorld&) = delete;
    SoundWorld& operator=(const SoundWorld&) = delete;

    // A refused resource (bad header, sample range, format, Vorbis stream) is
    // logged with its name and gives 0.
    u32 play(const SoundResource& wav, bool looping, u32 group_id);
    void stop(u32 id);
    void set_position(u32 id, const Matrix4x4& pose);
    void set_range(u32 id, f32 range);
    void set_volume(u32 id, f32 volume);
    void set_mixer_volume(u32 group_id, f32 volume);
    void set_environment(const SoundResource& environment);
    SoundLink link(u32 id, const Unit& unit, const SceneGraph& graph, u32 node_index);
    SoundLink link(u32 id, u32 unit_handle, const SceneGraph& graph, u32 node_index);
    void update();
    // Stops every sound playing from block, before the block is unloaded;
    // returns how many.
    u32 stop_resource(const void* block);

    Matrix4x4 listener_pose;

    AudioDevice* device() { return device_; }
    AudioVoice* voice(u32 id);
    const Array<MixerEntry>& mixer_table() const { return mixer_; }
    u32 voice_count() const { return voices_.size(); }
    SoundWorld* next_live() const { return next_live_; }

private:
    void add_voice(AudioVoice* voice);
    void remove_voice(u32 id);
    f32 group_volume(u32 group_id) const;

    TraceAllocator allocator_;
    void* audio_handle_;
    void* owner_;
    u32 last_id_ = 0;
    HashMap<u32, u32> index_of_;
    Array<AudioVoice*> voices_;
    Array<u32> started_;
    Array<SoundLink> links_;
    Array<SoundStream> streams_;
    AudioDevice* device_ = nullptr;
    Array<MixerEntry> mixer_;
    const UnitHandleTable* units_;
    // The live sound worlds, for bring_out_wav_resource.
    SoundWorld* previous_live_ = nullptr;
    SoundWorld* next_live_ = nullptr;
};

}  // namespace torven
