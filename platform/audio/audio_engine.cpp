#include "audio/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace torven::audio {

namespace {

f32 clamp_value(f32 v, f32 lo, f32 hi) {
    if (!(v >= lo))  // NaN too
        return lo;
    return v > hi ? hi : v;
}

f32 millibels_to_gain(f32 mb) { return std::pow(10.0f, mb / 2000.0f); }

// Delay line lengths in milliseconds, mutually prime at common rates.
constexpr f32 line_ms[4] = {29.7f, 37.1f, 41.1f, 43.7f};

}  // namespace

bool is_playable(const WaveFormat& f) {
    if (f.channels < 1 || f.channels > max_source_channels)
        return false;
    if (f.samples_per_sec < 1000 || f.samples_per_sec > 192000)
        return false;
    bool pcm = f.format_tag == format_pcm && (f.bits_per_sample == 8 || f.bits_per_sample == 16);
    bool flt = f.format_tag == format_float && f.bits_per_sample == 32;
    if (!pcm && !flt)
        return false;
    return f.block_align == f.channels * (f.bits_per_sample / 8);
}

NativeReverb reverb_i3dl2_to_native(const I3dl2Reverb& p) {
    NativeReverb n{};
    n.wet = clamp_value(p.wet_dry_mix, 0, 100) / 100.0f;
    f32 room = clamp_value(static_cast<f32>(p.room), -10000, 0);
    f32 room_hf = clamp_value(static_cast<f32>(p.room_hf), -10000, 0);
    f32 reflections = clamp_value(static_cast<f32>(p.reflections), -10000, 1000);
    f32 reverb = clamp_value(static_cast<f32>(p.reverb), -10000, 2000);
    n.gain = millibels_to_gain(room + reverb);
    n.early_gain = millibels_to_gain(room + reflections);
    n.pre_delay = clamp_value(p.reflections_delay, 0, 0.3f) + clamp_value(p.reverb_delay, 0, 0.1f);
    n.decay_time = clamp_value(p.decay_time, 0.1f, 20.0f);
    n.hf_ratio = clamp_value(p.decay_hf_ratio, 0.1f, 2.0f) * (0.5f + 0.5f * millibels_to_gain(room_hf));
    n.diffusion = clamp_value(p.diffusion, 0, 100) / 100.0f;
    return n;
}

// ---- source voice --------------------------------------------------------

bool SourceVoice::submit(const Buffer& buffer) {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    if (count_ == 8 || buffer.data == nullptr || buffer.bytes < format_.block_align)
        return false;
    Queued& q = queue_[(head_ + count_) % 8];
    q.buffer = buffer;
    q.loops_left = buffer.loop_count;
    ++count_;
    return true;
}

void SourceVoice::start() {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    running_ = true;
}

void SourceVoice::stop() {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    running_ = false;
}

u32 SourceVoice::buffers_queued() const {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    return count_;
}

void SourceVoice::discontinuity() {}

u64 SourceVoice::frames_played() const {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    return frames_played_;
}

void SourceVoice::set_output_matrix(u32 send, u32 sources, u32 destinations, const f32* levels) {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    if (sources != format_.channels || send > 1)
        return;
    if (send == 0) {
        if (destinations != engine_->channels_)
            return;
        std::memcpy(matrix_, levels, sizeof(f32) * sources * destinations);
    } else {
        if (destinations != 1)
            return;
        std::memcpy(reverb_levels_, levels, sizeof(f32) * sources);
    }
}

void SourceVoice::set_output_filter(u32 send, f32 frequency) {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    if (send <= 1)
        filter_[send] = clamp_value(frequency, 0, max_filter_frequency);
}

bool SourceVoice::fetch_frame(f32* frame) {
    while (count_ > 0) {
        Queued& q = queue_[head_];
        u32 frames = q.buffer.bytes / format_.block_align;
        if (cursor_ < frames) {
            const u8* p = q.buffer.data + static_cast<size_t>(cursor_) * format_.block_align;
            for (u32 c = 0; c < format_.channels; ++c) {
                if (format_.format_tag == format_float) {
                    std::memcpy(&frame[c], p + 4 * c, 4);
                    if (!std::isfinite(frame[c]))
                        frame[c] = 0;
                } else if (format_.bits_per_sample == 16) {
                    i16 s;
                    std::memcpy(&s, p + 2 * c, 2);
                    frame[c] = s * (1.0f / 32768.0f);
                } else {
                    frame[c] = (static_cast<f32>(p[c]) - 128.0f) * (1.0f / 128.0f);
                }
            }
            ++cursor_;
            return true;
        }
        cursor_ = 0;
        if (q.loops_left > 0) {
            if (q.loops_left != loop_infinite)
                --q.loops_left;
            continue;
        }
        head_ = (head_ + 1) % 8;
        --count_;
    }
    return false;
}

void SourceVoice::render(f32* direct, f32* reverb, u32 frames, u32 out_channels, u32 out_rate) {
    const u32 s_count = format_.channels;
    scratch_.resize(static_cast<size_t>(frames) * s_count);
    f64 step = static_cast<f64>(format_.samples_per_sec) / out_rate;
    if (!primed_) {
        for (u32 c = 0; c < s_count; ++c)
            a_[c] = b_[c] = 0;
        if (fetch_frame(a_)) {
            if (!fetch_frame(b_))
                for (u32 c = 0; c < s_count; ++c)
                    b_[c] = 0;
        }
        primed_ = true;
    }
    u32 produced = 0;
    for (u32 i = 0; i < frames; ++i) {
        f32 t = static_cast<f32>(fraction_);
        for (u32 c = 0; c < s_count; ++c)
            scratch_[i * s_count + c] = a_[c] + (b_[c] - a_[c]) * t;
        fraction_ += step;
        bool live = true;
        while (fraction_ >= 1.0) {
            fraction_ -= 1.0;
            for (u32 c = 0; c < s_count; ++c)
                a_[c] = b_[c];
            if (!fetch_frame(b_)) {
                for (u32 c = 0; c < s_count; ++c)
                    b_[c] = 0;
                live = false;
            }
        }
        ++produced;
        (void)live;
    }
    frames_played_ += produced;

    // Both sends: filter per source channel, then the matrix.
    for (u32 send = 0; send < 2; ++send) {
        f32 f = filter_[send];
        bool filtered = f < max_filter_frequency;
        for (u32 i = 0; i < frames; ++i) {
            f32 in[max_source_channels];
            for (u32 c = 0; c < s_count; ++c) {
                f32 x = scratch_[i * s_count + c];
                if (filtered) {
                    // Chamberlin state-variable low-pass with 1/Q = 1.
                    f32& low = low_[send][c];
                    f32& band = band_[send][c];
                    low += f * band;
                    f32 high = x - low - band;
                    band += f * high;
                    x = low;
                }
                in[c] = x;
            }
            if (send == 0) {
                f32* out = direct + static_cast<size_t>(i) * out_channels;
                for (u32 c = 0; c < s_count; ++c)
                    for (u32 d = 0; d < out_channels; ++d)
                        out[d] += matrix_[c * out_channels + d] * in[c];
            } else {
                for (u32 c = 0; c < s_count; ++c)
                    reverb[i] += reverb_levels_[c] * in[c];
            }
        }
    }
}

// ---- engine --------------------------------------------------------------

Engine::Engine(u32 channels, u32 sample_rate)
    : channels_(std::clamp<u32>(channels, 1, max_output_channels)),
      sample_rate_(std::clamp<u32>(sample_rate, 8000, 192000)) {
    I3dl2Reverb flat{100, -10000, 0, 0, 1.0f, 1.0f, -10000, 0, -10000, 0, 100, 100, 5000};
    set_reverb(reverb_i3dl2_to_native(flat));
}

Engine::~Engine() {
    for (SourceVoice* v : voices_)
        delete v;
}

SourceVoice* Engine::create_source_voice(const WaveFormat& format) {
    if (!is_playable(format))
        return nullptr;
    auto* v = new SourceVoice();
    v->engine_ = this;
    v->format_ = format;
    std::lock_guard<std::mutex> hold(lock_);
    voices_.push_back(v);
    return v;
}

void Engine::destroy_voice(SourceVoice* voice) {
    if (!voice)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
    }
    delete voice;
}

void Engine::set_reverb(const NativeReverb& reverb) {
    std::lock_guard<std::mutex> hold(lock_);
    reverb_ = reverb;
    for (u32 i = 0; i < 4; ++i) {
        u32 len = std::max<u32>(1, static_cast<u32>(line_ms[i] * 0.001f * sample_rate_));
        if (lines_[i].size() != len) {
            lines_[i].assign(len, 0.0f);
            line_pos_[i] = 0;
        }
        f32 seconds = static_cast<f32>(len) / sample_rate_;
        // -60 dB after decay_time: g = 10^(-3 t / T).
        feedback_[i] = std::pow(10.0f, -3.0f * seconds / reverb.decay_time);
        f32 hf_time = reverb.decay_time * std::min(reverb.hf_ratio, 1.0f);
        f32 g_hf = std::pow(10.0f, -3.0f * seconds / hf_time);
        // One-pole damping: the high end decays at its own time.
        damping_[i] = std::clamp(1.0f - g_hf / feedback_[i], 0.0f, 0.9f);
    }
    u32 pre = std::max<u32>(1, static_cast<u32>(reverb.pre_delay * sample_rate_) + 1);
    if (pre != pre_len_ || pre_.empty()) {
        pre_len_ = pre;
        pre_.assign(pre, 0.0f);
        pre_pos_ = 0;
    }
}

void Engine::run_reverb(const f32* in, f32* out, u32 frames) {
    const f32 wet = reverb_.wet;
    const f32 dry = 1.0f - wet;
    for (u32 i = 0; i < frames; ++i) {
        f32 delayed = pre_[pre_pos_];
        pre_[pre_pos_] = in[i];
        pre_pos_ = (pre_pos_ + 1) % pre_len_;
        f32 taps[4];
        for (u32 k = 0; k < 4; ++k) {
            f32 y = lines_[k][line_pos_[k]];
            damp_state_[k] = y + damping_[k] * (damp_state_[k] - y);
            taps[k] = damp_state_[k] * feedback_[k];
        }
        // Householder mix of the four lines (energy preserving).
        f32 sum = 0.5f * (taps[0] + taps[1] + taps[2] + taps[3]);
        f32 late = 0;
        for (u32 k = 0; k < 4; ++k) {
            lines_[k][line_pos_[k]] = taps[k] - sum + delayed;
            line_pos_[k] = (line_pos_[k] + 1) % static_cast<u32>(lines_[k].size());
            late += taps[k];
        }
        out[i] = wet * (reverb_.gain * 0.5f * late + reverb_.early_gain * 0.25f * delayed) + dry * in[i];
    }
}

void Engine::render(f32* out, u32 frames) {
    std::lock_guard<std::mutex> hold(lock_);
    direct_.assign(static_cast<size_t>(frames) * channels_, 0.0f);
    reverb_in_.assign(frames, 0.0f);
    reverb_out_.resize(frames);
    for (SourceVoice* v : voices_)
        if (v->running_)
            v->render(direct_.data(), reverb_in_.data(), frames, channels_, sample_rate_);
    run_reverb(reverb_in_.data(), reverb_out_.data(), frames);
    const u32 reverb_outputs = std::min<u32>(channels_, 2);
    for (u32 i = 0; i < frames; ++i) {
        f32* o = out + static_cast<size_t>(i) * channels_;
        const f32* d = direct_.data() + static_cast<size_t>(i) * channels_;
        for (u32 c = 0; c < channels_; ++c)
            o[c] += d[c];
        for (u32 c = 0; c < reverb_outputs; ++c)
            o[c] += reverb_out_[i];
    }
}

}  // namespace torven::audio
