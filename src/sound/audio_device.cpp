/*
 * Turns game sounds into source voices of a software mixer and feeds the mix to whichever output
 * is available. init must succeed before voices can be made, since they come from the engine it
 * builds. A new voice is silent until start is called; a streamed one is then fed chunk by chunk
 * until end_stream, while a memory voice gets its whole block at creation. update_3d turns pose,
 * range and volumes into send levels and filters.
 */
#include "sound/audio_device.h"

#include <cmath>
#include <cstring>

#include "audio/x3d_audio.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/system/frame_timing.h"

namespace torven {

const audio::I3dl2Reverb default_reverb_preset = {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f,
                                                  -302, 0.022f, 100, 100, 5000};

namespace {

// Curve distances are fractions of the voice's range. With a range of 50, a sound 25 away plays at
// gain 0.5 and is silent from 50 on, while its reverb send peaks at 37.5.
constexpr audio::X3dCurvePoint volume_points[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
constexpr audio::X3dCurvePoint reverb_points[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
constexpr f32 pi = 3.14159265358979f;

// Negating z flips the handedness of the axes; listener and emitter must both go through here to
// stay in the same space.
Vector3 row(const Matrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], -m.m[r][2]}; }

}  // namespace

// ---- voice ---------------------------------------------------------------

bool AudioVoice::submit_buffer(const void* chunk) {
    // A chunk starts with two u32 values: the offset of the samples from the chunk's start, then
    // their size in bytes. memcpy reads them without needing an aligned pointer.
    const auto* bytes = static_cast<const u8*>(chunk);
    u32 offset, size;
    std::memcpy(&offset, bytes, 4);
    std::memcpy(&size, bytes + 4, 4);
    return source->submit(audio::Buffer{0, size, bytes + offset, 0});
}

void AudioVoice::start() { source->start(); }

u32 AudioVoice::queued_buffer_count() const { return source->buffers_queued(); }

void AudioVoice::end_stream() {
    ended = 1;
    source->discontinuity();
}

// A stream whose queue runs dry still counts as playing until end_stream, so a late chunk does not
// finish the sound.
bool AudioVoice::is_playing() const { return !ended || source->buffers_queued() > 0; }

void AudioVoice::update_3d(const Matrix4x4& listener) {
    const f32 b = volume * group_volume;
    const u32 s = format.channels;
    const u32 d = device->output_channels();
    // Zeroed so that routes not set below stay silent.
    f32 coefficients[audio::max_source_channels * audio::max_output_channels] = {};
    f32 reverb[audio::max_source_channels] = {};
    if (positioned) {
        audio::X3dListener l{row(listener, 1), row(listener, 2), row(listener, 3)};
        audio::X3dEmitter e{row(pose, 1),
                            row(pose, 2),
                            row(pose, 3),
                            {volume_points, 2},
                            {reverb_points, 3},
                            range};
        audio::X3dOutput out = audio::x3d_calculate(l, e, audio::x3d_calculate_default, s, d, coefficients);
        for (f32& c : coefficients)
            c *= b;
        source->set_output_matrix(0, s, d, coefficients);
        for (u32 i = 0; i < s; ++i)
            reverb[i] = out.reverb_level * b;
        source->set_output_matrix(1, s, 1, reverb);
        // Maps a cutoff coefficient to the filter's frequency value: 1 gives 2 * sin(30 degrees) =
        // 1, and 0.5 gives about 0.52.
        source->set_output_filter(0, 2.0f * std::sin(pi / 6.0f * out.lpf_direct_coefficient));
        source->set_output_filter(1, 2.0f * std::sin(pi / 6.0f * out.lpf_reverb_coefficient));
        return;
    }
    if (s == 1) {
        for (u32 i = 0; i < d; ++i)
            coefficients[i] = b;
    } else if (s == 2) {
        coefficients[0] = b;
        // Entries are indexed d * source + output, so with six outputs the right channel reaches
        // output 1 at index 7. With one output, index 2 would fall outside the two-entry matrix.
        if (d > 1)
            coefficients[d + 1] = b;
        // Rear and side outputs repeat the stereo pair at 80 percent. With six outputs, left also
        // feeds 4 and right feeds 5, while 2 and 3 stay silent.
        f32 m = b * 0.8f;
        auto rear = [&](u32 left, u32 right) {
            coefficients[left] = m;
            coefficients[d + right] = m;
        };
        if (d == 4)
            rear(2, 3);
        else if (d == 5)
            rear(3, 4);
        else if (d == 6 || d == 7)
            rear(4, 5);
        else if (d >= 8) {
            rear(4, 5);
            rear(6, 7);
        }
    }
    source->set_output_matrix(0, s, d, coefficients);
    reverb[0] = reverb[1] = b;
    source->set_output_matrix(1, s, 1, reverb);
}

// ---- device --------------------------------------------------------------

AudioDevice::AudioDevice(audio::Output* output) : allocator_("sound_world", default_allocator()), output_(output) {}

AudioDevice::~AudioDevice() { shutdown(); }

bool AudioDevice::init() {
    if (!output_) {
        if (audio::SdlOutput::window_system_running()) {
            shared_ = audio::SdlOutput::acquire();
            // Said once: every world's device tries the shared one again.
            static bool said_no_device = false;
            if (!shared_ && !said_no_device) {
                said_no_device = true;
                log_message("sound", "no audio output device (%s): the game runs without sound",
                            audio::SdlOutput::last_open_error());
            }
        }
        if (shared_) {
            output_ = shared_;
        } else {
            own_null_ = allocator_.make_new<audio::NullOutput>(2u, 48000u);
            output_ = own_null_;
            // The result is dropped: this call only starts the clock, so the first advance covers
            // the time since init.
            seconds_since(own_null_clock_);
        }
    }
    output_channels_ = output_->channels();
    if (output_channels_ < 1 || output_channels_ > audio::max_output_channels)
        return false;
    engine_ = allocator_.make_new<audio::Engine>(output_channels_, output_->sample_rate());
    set_reverb(default_reverb_preset);
    // Attached last, so the output's thread first sees an engine whose reverb is already set.
    output_->attach(*engine_);
    return true;
}

void AudioDevice::shutdown() {
    // Detach comes before the delete because the output mixes on its own thread and would
    // otherwise use a freed engine. Cleared pointers make a second call, such as the destructor's,
    // harmless.
    if (engine_) {
        output_->detach(*engine_);
        allocator_.delete_object(engine_);
        engine_ = nullptr;
    }
    if (shared_) {
        audio::SdlOutput::release(shared_);
        shared_ = nullptr;
        output_ = nullptr;
    }
    if (own_null_) {
        allocator_.delete_object(own_null_);
        own_null_ = nullptr;
        output_ = nullptr;
    }
}

void AudioDevice::advance_output() {
    if (own_null_)
        own_null_->advance(seconds_since(own_null_clock_));
}

// Without an engine the parameters are dropped, and init applies the default preset, so custom
// ones must be set after init.
void AudioDevice::set_reverb(const audio::I3dl2Reverb& parameters) {
    if (engine_)
        engine_->set_reverb(audio::reverb_i3dl2_to_native(parameters));
}

AudioVoice* AudioDevice::create_voice(const audio::WaveFormat& format) {
    if (!engine_)
        return nullptr;
    audio::SourceVoice* source = engine_->create_source_voice(format);
    if (!source)
        return nullptr;
    AudioVoice* v = allocator_.make_new<AudioVoice>();
    *v = AudioVoice{this, format, source, matrix4x4_identity(), 0, 50.0f, 1.0f, 1.0f, 0, 0, 0, nullptr};
    return v;
}

AudioVoice* AudioDevice::create_memory_voice(const WavHeader& header, const void* block, bool looping) {
    AudioVoice* v = create_voice(header.format);
    if (!v)
        return nullptr;
    const auto* bytes = static_cast<const u8*>(block);
    v->source->submit(audio::Buffer{audio::end_of_stream, header.data_size, bytes + header.data_offset,
                                    looping ? audio::loop_infinite : 0u});
    // No more data will follow, so is_playing depends on the queue alone.
    v->ended = 1;
    v->resource = block;
    return v;
}

AudioVoice* AudioDevice::create_stream_voice(const audio::WaveFormat& format) { return create_voice(format); }

void AudioDevice::destroy_voice(AudioVoice* voice) {
    if (!voice)
        return;
    // After shutdown the engine is gone, and only the AudioVoice itself is left to free.
    if (engine_)
        engine_->destroy_voice(voice->source);
    allocator_.delete_object(voice);
}

}  // namespace torven
