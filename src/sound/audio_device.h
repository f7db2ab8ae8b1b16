#pragma once
// The audio engine of one sound world and its voices.
//
// AudioDevice owns an engine of our software mixer, attached to an output:
// the one given, else the shared SDL device when a window system runs, else
// (headless, or no audio hardware) a null output of its own, which
// advance_output mixes in real time, so that sound behaves the same without
// one: sounds end and streams drain. It holds the reverb submix's parameters
// and makes and destroys voices. AudioVoice is one playing sound: a source
// voice with its pose, range, volumes and flags; update_3d recomputes its
// matrix, reverb send and low-pass filters. Main thread only; the output
// mixes on its own thread.
//
//   AudioDevice device(nullptr);  if (device.init()) { AudioVoice* v = device.create_stream_voice(fmt); }

#include <cstddef>

#include "audio/audio_engine.h"
#include "audio/audio_output.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"
#include "sound/wav_resource.h"

namespace torven {

class AudioDevice;

class AudioVoice {
public:
    AudioDevice* device;
    audio::WaveFormat format;
    audio::SourceVoice* source;
    Matrix4x4 pose;
    u32 sound_id;
    f32 range;
    f32 volume;
    f32 group_volume;
    u8 positioned;
    u8 ended;
    u32 group_id;
    const void* resource;  // the "wav" block played from, or null

    bool submit_buffer(const void* chunk);
    void start();
    u32 queued_buffer_count() const;
    void end_stream();
    bool is_playing() const;
    void update_3d(const Matrix4x4& listener);
};

static_assert(offsetof(AudioVoice, format) == 8 && offsetof(AudioVoice, source) == 32 &&
                  offsetof(AudioVoice, pose) == 40 && offsetof(AudioVoice, sound_id) == 104 &&
                  offsetof(AudioVoice, positioned) == 120 && offsetof(AudioVoice, group_id) == 124 &&
                  offsetof(AudioVoice, resource) == 128 && sizeof(AudioVoice) == 136,
              "AudioVoice layout (docs/layout.md)");

class AudioDevice {
public:
    // output: where the mix goes; null picks as the class comment says.
    explicit AudioDevice(audio::Output* output);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    bool init();
    void shutdown();
    // Once per frame: the null output of its own mixes the time since the
    // last call (since init at first). Nothing otherwise: a device pulls by
    // itself, and an output given to the constructor is its owner's to pull.
    void advance_output();
    void set_reverb(const audio::I3dl2Reverb& parameters);

    // Null when the engine refuses the format.
    AudioVoice* create_memory_voice(const WavHeader& header, const void* block, bool looping);
    AudioVoice* create_stream_voice(const audio::WaveFormat& format);
    void destroy_voice(AudioVoice* voice);

    u32 output_channels() const { return output_channels_; }
    audio::Engine* engine() { return engine_; }
    audio::Output* output() { return output_; }

private:
    AudioVoice* create_voice(const audio::WaveFormat& format);

    TraceAllocator allocator_;
    audio::Output* output_;
    audio::SdlOutput* shared_ = nullptr;
    audio::NullOutput* own_null_ = nullptr;
    u64 own_null_clock_ = 0;  // performance counter at the last advance
    audio::Engine* engine_ = nullptr;
    u32 output_channels_ = 0;
};

// The preset the device starts with.
extern const audio::I3dl2Reverb default_reverb_preset;

}  // namespace torven
