#pragma once
// Where engines' mixes go. An output has a channel count and a rate; engines
// made with them attach and are summed into every block.
//
// NullOutput has no thread: a test pulls render(frames) and gets the same
// buffer for the same calls, and an owner without a device calls
// advance(seconds) with the time that passed, which mixes what a device would
// have pulled meanwhile, so voices use their buffers up in real time.
// SdlOutput is the one shared SDL device, counted by acquire/release since
// every sound world makes its own engine; SDL's callback thread pulls the
// attached engines.
//
//   SdlOutput* out = SdlOutput::acquire();   // null: no audio device
//   Engine engine(out->channels(), out->sample_rate());  out->attach(engine);

#include <mutex>
#include <vector>

#include "audio/audio_engine.h"

namespace torven::audio {

class Output {
public:
    virtual ~Output() = default;
    virtual u32 channels() const = 0;
    virtual u32 sample_rate() const = 0;
    virtual void attach(Engine& engine) = 0;
    virtual void detach(Engine& engine) = 0;
};

class NullOutput final : public Output {
public:
    NullOutput(u32 channels = 2, u32 sample_rate = 48000) : channels_(channels), rate_(sample_rate) {}
    u32 channels() const override { return channels_; }
    u32 sample_rate() const override { return rate_; }
    void attach(Engine& engine) override { engines_.push_back(&engine); }
    void detach(Engine& engine) override;
    // Mixes frames of every attached engine; frames x channels samples.
    const std::vector<f32>& render(u32 frames);
    // Mixes the frames of seconds (at most max_advance_seconds; a negative
    // or NaN time counts as none) in whole periods of period_frames, as a
    // device pulls them; the part of a period left over counts toward the
    // next call.
    void advance(f64 seconds);

    static constexpr u32 period_frames = 512;
    // A longer gap (a stall, a stopped debugger) delays the sounds instead
    // of mixing it all at once.
    static constexpr f64 max_advance_seconds = 1.0;

private:
    u32 channels_, rate_;
    std::vector<Engine*> engines_;
    std::vector<f32> block_;
    f64 pending_frames_ = 0;
};

class SdlOutput final : public Output {
public:
    // The shared device, opened on first use; null when SDL has no audio.
    // ALSA's own error lines are kept off standard error. SDL's audio
    // subsystem stays up once started (release closes the device alone), so
    // that nothing waits for SDL's low-priority device-watching thread.
    static SdlOutput* acquire();
    // Why the last acquire that opened nothing failed (SDL's error); empty
    // after one that found the device. Valid until the next acquire.
    static const char* last_open_error();
    static void release(SdlOutput* output);
    // True while SDL runs a window system: a process without one (headless,
    // tests) mixes to a null output instead of the shared device.
    static bool window_system_running();

    u32 channels() const override { return channels_; }
    u32 sample_rate() const override { return rate_; }
    void attach(Engine& engine) override;
    void detach(Engine& engine) override;
    // Frames the device has pulled since it opened.
    u64 frames_pulled() const;
    // The last pulled block's peak (for tests).
    f32 peak() const;

private:
    SdlOutput() = default;
    static void callback(void* user, u8* stream, int bytes);

    u32 device_ = 0;
    u32 channels_ = 2, rate_ = 48000;
    u32 references_ = 0;
    mutable std::mutex lock_;
    std::vector<Engine*> engines_;
    u64 frames_pulled_ = 0;
    f32 peak_ = 0;
};

}  // namespace torven::audio
