#pragma once
// Our own software voice engine: the voice, submix and reverb calls the sound
// subsystem makes, mixed in float32 at the output's rate.
//
// An Engine owns source voices. Each source voice reads queued buffers that
// stay owned by the caller (8/16-bit PCM or float, 1-2 channels), resamples
// them linearly to the output rate and feeds two sends: the main mix through
// an S x D output matrix, and the one-channel reverb submix through an S x 1
// matrix. Each send has its own state-variable low-pass. The reverb is a small
// feedback delay network whose output goes to the first two outputs.
//
// Threads: every call may come from the main thread while an output pulls
// render() on its own thread; one lock per engine keeps calls and blocks
// apart, so a change is applied at the next block boundary.
//
//   audio::Engine engine(2, 48000);  output.attach(engine);
//   SourceVoice* v = engine.create_source_voice(format);  v->submit(buffer);  v->start();

#include <mutex>
#include <vector>

#include "foundation/core/types.h"

namespace torven::audio {

constexpr u16 format_pcm = 1;
constexpr u16 format_float = 3;
// Output channel and source channel limits of the mixer.
constexpr u32 max_output_channels = 8;
constexpr u32 max_source_channels = 2;
// Buffer flag: no more data follows this buffer.
constexpr u32 end_of_stream = 0x40;
constexpr u32 loop_infinite = 255;
// The low-pass frequency at which a send is left unfiltered.
constexpr f32 max_filter_frequency = 1.0f;

// The 20 bytes a "wav" block holds at byte 44 (the last two are padding).
struct WaveFormat {
    u16 format_tag;
    u16 channels;
    u32 samples_per_sec;
    u32 avg_bytes_per_sec;
    u16 block_align;
    u16 bits_per_sample;
    u16 extra_size;
    u16 padding;
};
static_assert(sizeof(WaveFormat) == 20, "wave format is 20 bytes");

// True for what the mixer plays: tag 1 with 8 or 16 bits, tag 3 with 32,
// 1-2 channels, 1 kHz to 192 kHz, block align = channels x bytes per sample.
bool is_playable(const WaveFormat& format);

// A buffer references caller memory that must outlive its playing.
struct Buffer {
    u32 flags;
    u32 bytes;
    const u8* data;
    u32 loop_count;  // 0 plays once, loop_infinite loops until stopped
};

// I3DL2 reverb parameters, 52 bytes, as stored in "sound_environment".
struct I3dl2Reverb {
    f32 wet_dry_mix;
    i32 room;
    i32 room_hf;
    f32 room_rolloff_factor;
    f32 decay_time;
    f32 decay_hf_ratio;
    i32 reflections;
    f32 reflections_delay;
    i32 reverb;
    f32 reverb_delay;
    f32 diffusion;
    f32 density;
    f32 hf_reference;
};
static_assert(sizeof(I3dl2Reverb) == 52, "I3DL2 parameters are 52 bytes");

// What the reverb runs on; every value already inside its range.
struct NativeReverb {
    f32 wet;          // wet share 0..1
    f32 gain;         // linear gain of the late reverb
    f32 early_gain;   // linear gain of the reflections
    f32 pre_delay;    // seconds, 0..0.3
    f32 decay_time;   // seconds, 0.1..20
    f32 hf_ratio;     // 0.1..2
    f32 diffusion;    // 0..1
};

// Clamps every value (NaN takes the low end of its range) and converts.
NativeReverb reverb_i3dl2_to_native(const I3dl2Reverb& p);

class Engine;

class SourceVoice {
public:
    // False when the queue (8 buffers) is full or the buffer is empty.
    bool submit(const Buffer& buffer);
    void start();
    void stop();
    u32 buffers_queued() const;
    // The last submitted buffer is the last one: the voice plays out.
    void discontinuity();
    // send 0 is the main mix (S x D), send 1 the reverb (S x 1); row-major by
    // source channel. Counts beyond the voice's are refused.
    void set_output_matrix(u32 send, u32 sources, u32 destinations, const f32* levels);
    // Low-pass of a send as a radian frequency 0..1 (1 = unfiltered).
    void set_output_filter(u32 send, f32 frequency);
    u32 channels() const { return format_.channels; }
    // Frames the voice has produced since its start (for tests).
    u64 frames_played() const;

private:
    friend class Engine;
    struct Queued {
        Buffer buffer;
        u32 loops_left;
    };
    void render(f32* direct, f32* reverb, u32 frames, u32 out_channels, u32 out_rate);
    // Converts up to wanted frames from the queue into dst, zeros the rest;
    // returns how many came from the queue.
    u32 fetch_frames(f32* dst, u32 wanted);

    Engine* engine_ = nullptr;
    WaveFormat format_{};
    Queued queue_[8]{};
    u32 head_ = 0, count_ = 0;
    u32 cursor_ = 0;  // frame within the head buffer
    bool running_ = false;
    bool primed_ = false;
    f32 a_[max_source_channels]{}, b_[max_source_channels]{};
    f64 fraction_ = 0;
    u64 frames_played_ = 0;
    f32 matrix_[max_source_channels * max_output_channels]{};
    f32 reverb_levels_[max_source_channels]{};
    f32 filter_[2] = {max_filter_frequency, max_filter_frequency};
    f32 low_[2][max_source_channels]{}, band_[2][max_source_channels]{};
    std::vector<f32> source_, scratch_, send_;
};

class Engine {
public:
    Engine(u32 channels, u32 sample_rate);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Null when the format is not playable.
    SourceVoice* create_source_voice(const WaveFormat& format);
    void destroy_voice(SourceVoice* voice);
    void set_reverb(const NativeReverb& reverb);

    u32 channels() const { return channels_; }
    u32 sample_rate() const { return sample_rate_; }

    // Adds frames x channels interleaved samples of the mix to out.
    void render(f32* out, u32 frames);

private:
    friend class SourceVoice;
    void run_reverb(const f32* in, f32* out, u32 frames);
    void run_reverb_samples(const f32* in, f32* out, u32 frames);
    bool reverb_is_clear() const;

    u32 channels_;
    u32 sample_rate_;
    mutable std::mutex lock_;
    std::vector<SourceVoice*> voices_;
    std::vector<f32> direct_, reverb_in_, reverb_out_;
    // Reverb state: four delay lines, a pre-delay line, damping per line.
    NativeReverb reverb_{};
    std::vector<f32> lines_[4];
    u32 line_pos_[4]{};
    f32 damp_state_[4]{};
    f32 feedback_[4]{};
    f32 damping_[4]{};
    std::vector<f32> pre_;
    u32 pre_pos_ = 0, pre_len_ = 1;
    // Every value of the reverb's state is +0.0: it gives zeros until it is
    // given something.
    bool reverb_clear_ = true;
};

}  // namespace torven::audio
