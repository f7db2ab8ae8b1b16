/*
 * Mixes queued source buffers into interleaved float blocks. Engine::render runs each started
 * voice, whose render pulls source frames through fetch_frames, interpolates them to the output
 * rate, filters them per send and adds them to two engine buffers, one direct and one for the
 * reverb. The reverb then turns its mono input into a tail, and both are added to the caller's
 * block. The public voice calls take the engine's lock, while SourceVoice::render and fetch_frames
 * rely on Engine::render already holding it. A voice's queue position, resampling fraction and
 * filter states carry over from block to block.
 */
#include "audio/audio_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace torven::audio {

namespace {

f32 clamp_value(f32 v, f32 lo, f32 hi) {
    if (!(v >= lo))  // NaN too
        return lo;
    return v > hi ? hi : v;
}

// 2000 millibels make a factor of ten in amplitude: -2000 gives 0.1, 0 gives 1.
f32 millibels_to_gain(f32 mb) { return std::pow(10.0f, mb / 2000.0f); }

// Delay line lengths in milliseconds, mutually prime at common rates.
constexpr f32 line_ms[4] = {29.7f, 37.1f, 41.1f, 43.7f};

}  // namespace

bool is_playable(const WaveFormat& f) {
    // a_, b_ and the level arrays have room for max_source_channels only.
    if (f.channels < 1 || f.channels > max_source_channels)
        return false;
    if (f.samples_per_sec < 1000 || f.samples_per_sec > 192000)
        return false;
    bool pcm = f.format_tag == format_pcm && (f.bits_per_sample == 8 || f.bits_per_sample == 16);
    bool flt = f.format_tag == format_float && f.bits_per_sample == 32;
    if (!pcm && !flt)
        return false;
    // Frames must be tightly packed, for example 2 x 2 = 4 bytes for 16-bit stereo: fetch_frames
    // steps by block_align but converts the values as one unbroken run. This also keeps
    // block_align, a divisor there, from being zero.
    return f.block_align == f.channels * (f.bits_per_sample / 8);
}

NativeReverb reverb_i3dl2_to_native(const I3dl2Reverb& p) {
    NativeReverb n{};
    n.wet = clamp_value(p.wet_dry_mix, 0, 100) / 100.0f;
    f32 room = clamp_value(static_cast<f32>(p.room), -10000, 0);
    f32 room_hf = clamp_value(static_cast<f32>(p.room_hf), -10000, 0);
    f32 reflections = clamp_value(static_cast<f32>(p.reflections), -10000, 1000);
    f32 reverb = clamp_value(static_cast<f32>(p.reverb), -10000, 2000);
    // Adding millibels multiplies gains: room -1000 and reverb 200 make -800, a gain of about 0.4.
    n.gain = millibels_to_gain(room + reverb);
    n.early_gain = millibels_to_gain(room + reflections);
    n.pre_delay = clamp_value(p.reflections_delay, 0, 0.3f) + clamp_value(p.reverb_delay, 0, 0.1f);
    n.decay_time = clamp_value(p.decay_time, 0.1f, 20.0f);
    // room_hf at 0 leaves the ratio as it is; at -10000 its gain is almost nothing and the ratio
    // is about halved.
    n.hf_ratio = clamp_value(p.decay_hf_ratio, 0.1f, 2.0f) * (0.5f + 0.5f * millibels_to_gain(room_hf));
    n.diffusion = clamp_value(p.diffusion, 0, 100) / 100.0f;
    return n;
}

// ---- source voice --------------------------------------------------------

bool SourceVoice::submit(const Buffer& buffer) {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    // A buffer shorter than one frame must stay out: it would hold 0 whole frames, and looping
    // forever it would keep fetch_frames spinning without progress.
    if (count_ == 8 || buffer.data == nullptr || buffer.bytes < format_.block_align)
        return false;
    // The queue is a ring: with head_ 6 and count_ 3 the new buffer goes to slot 1.
    Queued& q = queue_[(head_ + count_) % 8];
    q.buffer = buffer;
    // Counts the repeats after the first pass, so 2 plays the data three times.
    q.loops_left = buffer.loop_count;
    ++count_;
    return true;
}

void SourceVoice::start() {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    running_ = true;
}

// Only keeps Engine::render from calling the voice. Queue, cursor and filter states stay, so
// start() resumes where the voice stopped.
void SourceVoice::stop() {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    running_ = false;
}

// Includes the buffer being played. It leaves the count once fetch_frames has read its last frame
// for the last time, slightly before that frame is mixed.
u32 SourceVoice::buffers_queued() const {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    return count_;
}

// Nothing to do here: fetch_frames supplies zeros whenever the queue is empty.
void SourceVoice::discontinuity() {}

// Counts frames at the output rate, not source frames, and goes on counting while a started voice
// renders silence from an empty queue.
u64 SourceVoice::frames_played() const {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    return frames_played_;
}

void SourceVoice::set_output_matrix(u32 send, u32 sources, u32 destinations, const f32* levels) {
    std::lock_guard<std::mutex> hold(engine_->lock_);
    // A mismatch returns without a sign to the caller, and the former levels stay in force.
    if (sources != format_.channels || send > 1)
        return;
    if (send == 0) {
        if (destinations != engine_->channels_)
            return;
        // The rows are packed at the engine's channel count, the stride render() reads them with:
        // on 6 outputs, source channel 1 to output 0 is matrix_[6].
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

// One call may cross loops and buffers. With 250 frames wanted from a lone 100-frame buffer with
// loop_count 1, it copies 100, rewinds, copies 100 more, retires the buffer, zeroes 50 and returns
// 200.
u32 SourceVoice::fetch_frames(f32* dst, u32 wanted) {
    const u32 s_count = format_.channels;
    u32 fetched = 0;
    while (fetched < wanted && count_ > 0) {
        Queued& q = queue_[head_];
        const u32 total = q.buffer.bytes / format_.block_align;
        const u32 take = std::min(total - cursor_, wanted - fetched);
        const u8* p = q.buffer.data + static_cast<size_t>(cursor_) * format_.block_align;
        f32* out = dst + static_cast<size_t>(fetched) * s_count;
        const u32 values = take * s_count;
        if (format_.format_tag == format_float) {
            // Non-finite samples become 0 below, since a single NaN would stay in the filter
            // states and the reverb's feedback lines for good.
            std::memcpy(out, p, sizeof(f32) * values);
            for (u32 i = 0; i < values; ++i)
                if (!std::isfinite(out[i]))
                    out[i] = 0;
        } else if (format_.bits_per_sample == 16) {
            for (u32 i = 0; i < values; ++i) {
                i16 v;
                // Copied bytewise because the caller's data need not be aligned for i16.
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = v * (1.0f / 32768.0f);
            }
        } else {
            // 8-bit samples are unsigned around 128: 0 becomes -1, 128 becomes 0 and 255 about
            // 0.992.
            for (u32 i = 0; i < values; ++i)
                out[i] = (static_cast<f32>(p[i]) - 128.0f) * (1.0f / 128.0f);
        }
        fetched += take;
        cursor_ += take;
        if (cursor_ < total)
            continue;
        cursor_ = 0;
        if (q.loops_left > 0) {
            // An infinite loop is never counted down, so its buffer stays at the head and those
            // queued behind it are not reached.
            if (q.loops_left != loop_infinite)
                --q.loops_left;
            continue;
        }
        head_ = (head_ + 1) % 8;
        --count_;
    }
    std::fill(dst + static_cast<size_t>(fetched) * s_count, dst + static_cast<size_t>(wanted) * s_count, 0.0f);
    return fetched;
}

namespace {

// Chamberlin state-variable low-pass (1/Q = 1) over one channel of n frames
// with the given stride, in place.
void low_pass(f32* x, u32 n, u32 stride, f32 f, f32& low_state, f32& band_state) {
    // low' = low + f band;  band' = band + f (v - low' - band), expanded so
    // that both depend only on the previous state (a shorter dependency chain).
    f32 low = low_state, band = band_state;  // locals: x may alias the states
    // Putting low' into the band equation gives band (1 - f - f^2) - f low + f v; this is the
    // factor of band.
    const f32 keep = 1.0f - f - f * f;
    for (u32 i = 0; i < n; ++i) {
        f32& v = x[static_cast<size_t>(i) * stride];
        // Held in a separate variable because the band line still needs the old low.
        const f32 next_low = low + f * band;
        band = keep * band - f * low + f * v;
        low = next_low;
        v = low;
    }
    low_state = low;
    band_state = band;
}

// Unlike all_clear below, this counts -0.0 as zero, which is enough to tell that a send is silent.
bool all_zero(const f32* v, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (v[i] != 0.0f)
            return false;
    return true;
}

}  // namespace

void SourceVoice::render(f32* direct, f32* reverb, u32 frames, u32 out_channels, u32 out_rate) {
    const u32 s_count = format_.channels;
    // Source frames per output frame: 44100 Hz into 48000 Hz gives 0.91875.
    const f64 step = static_cast<f64>(format_.samples_per_sec) / out_rate;
    // Interpolation needs a frame on either side of the position, so the first render loads both;
    // if the queue is empty they are zeros.
    if (!primed_) {
        fetch_frames(a_, 1);
        fetch_frames(b_, 1);
        primed_ = true;
    }
    // Source frames: a and b, then the ones this block moves past.
    const f64 end = fraction_ + frames * step;
    // Whole source frames this block moves past. At step 0.91875, 512 frames from fraction 0 end
    // at 470.4: need is 470 and 0.4 carries over.
    const u32 need = static_cast<u32>(end);
    source_.resize(static_cast<size_t>(need + 2) * s_count);
    for (u32 c = 0; c < s_count; ++c) {
        source_[c] = a_[c];
        source_[s_count + c] = b_[c];
    }
    fetch_frames(source_.data() + 2 * s_count, need);
    scratch_.resize(static_cast<size_t>(frames) * s_count);
    f64 pos = fraction_;
    for (u32 i = 0; i < frames; ++i, pos += step) {
        // The position stays below end, so k is at most need and the k + 1 read stays within the
        // need + 2 frames held.
        const u32 k = static_cast<u32>(pos);
        const f32 t = static_cast<f32>(pos - k);
        const f32* p = source_.data() + static_cast<size_t>(k) * s_count;
        for (u32 c = 0; c < s_count; ++c)
            scratch_[i * s_count + c] = p[c] + (p[s_count + c] - p[c]) * t;
    }
    for (u32 c = 0; c < s_count; ++c) {
        // The last two frames become the next block's first pair, so the interpolation runs on
        // across the block boundary without a jump.
        a_[c] = source_[static_cast<size_t>(need) * s_count + c];
        b_[c] = source_[static_cast<size_t>(need + 1) * s_count + c];
    }
    fraction_ = end - need;
    frames_played_ += frames;

    // The usual positioned case, mono to stereo with both sends filtered, in
    // one pass: the two filters' chains then overlap.
    if (s_count == 1 && out_channels == 2 && filter_[0] < max_filter_frequency &&
        filter_[1] < max_filter_frequency) {
        // The arithmetic and states are those of low_pass, so a voice may switch between this path
        // and the general one from block to block. Change both together.
        const f32 f0 = filter_[0], f1 = filter_[1];
        const f32 keep0 = 1.0f - f0 - f0 * f0, keep1 = 1.0f - f1 - f1 * f1;
        f32 low0 = low_[0][0], band0 = band_[0][0], low1 = low_[1][0], band1 = band_[1][0];
        const f32 l = matrix_[0], r = matrix_[1], level = reverb_levels_[0];
        for (u32 i = 0; i < frames; ++i) {
            const f32 x = scratch_[i];
            const f32 next0 = low0 + f0 * band0;
            band0 = keep0 * band0 - f0 * low0 + f0 * x;
            low0 = next0;
            const f32 next1 = low1 + f1 * band1;
            band1 = keep1 * band1 - f1 * low1 + f1 * x;
            low1 = next1;
            direct[2 * i] += l * low0;
            direct[2 * i + 1] += r * low0;
            reverb[i] += level * low1;
        }
        low_[0][0] = low0;
        band_[0][0] = band0;
        low_[1][0] = low1;
        band_[1][0] = band1;
        return;
    }

    // The reverb send first on a copy, then the direct send in place.
    if (!all_zero(reverb_levels_, s_count)) {
        // The copy keeps scratch_ unfiltered for the direct send, which has its own frequency and
        // states.
        send_.assign(scratch_.begin(), scratch_.end());
        if (filter_[1] < max_filter_frequency)
            for (u32 c = 0; c < s_count; ++c)
                low_pass(send_.data() + c, frames, s_count, filter_[1], low_[1][c], band_[1][c]);
        for (u32 i = 0; i < frames; ++i)
            for (u32 c = 0; c < s_count; ++c)
                reverb[i] += reverb_levels_[c] * send_[i * s_count + c];
    }
    // A send with all levels at zero is skipped whole, so its filter states stay frozen until it
    // is heard again.
    if (!all_zero(matrix_, s_count * out_channels)) {
        if (filter_[0] < max_filter_frequency)
            for (u32 c = 0; c < s_count; ++c)
                low_pass(scratch_.data() + c, frames, s_count, filter_[0], low_[0][c], band_[0][c]);
        for (u32 c = 0; c < s_count; ++c) {
            const f32* m = matrix_ + c * out_channels;
            if (out_channels == 2) {
                const f32 l = m[0], r = m[1];
                for (u32 i = 0; i < frames; ++i) {
                    const f32 x = scratch_[i * s_count + c];
                    direct[2 * i] += l * x;
                    direct[2 * i + 1] += r * x;
                }
            } else {
                for (u32 i = 0; i < frames; ++i) {
                    const f32 x = scratch_[i * s_count + c];
                    f32* out = direct + static_cast<size_t>(i) * out_channels;
                    for (u32 d = 0; d < out_channels; ++d)
                        out[d] += m[d] * x;
                }
            }
        }
    }
}

// ---- engine --------------------------------------------------------------

Engine::Engine(u32 channels, u32 sample_rate)
    : channels_(std::clamp<u32>(channels, 1, max_output_channels)),
      sample_rate_(std::clamp<u32>(sample_rate, 8000, 192000)) {
    // Starts nearly silent: -10000 + -10000 millibels is a gain of 1e-10. The set_reverb call also
    // gives the delay lines their lengths, which run_reverb divides by, so it has to come before
    // the first render.
    I3dl2Reverb flat{100, -10000, 0, 0, 1.0f, 1.0f, -10000, 0, -10000, 0, 100, 100, 5000};
    set_reverb(reverb_i3dl2_to_native(flat));
}

// Frees the voices not yet destroyed. Outputs keep plain pointers to attached engines, so detach
// the engine first.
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
    // The voice joins the list only once its engine and format are set, as render() may run on
    // another thread.
    std::lock_guard<std::mutex> hold(lock_);
    voices_.push_back(v);
    return v;
}

void Engine::destroy_voice(SourceVoice* voice) {
    if (!voice)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Taking the lock waits for a block in progress; once off the list the voice is out of
        // render()'s reach and can be deleted without the lock.
        voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
    }
    delete voice;
}

void Engine::set_reverb(const NativeReverb& reverb) {
    std::lock_guard<std::mutex> hold(lock_);
    reverb_ = reverb;
    for (u32 i = 0; i < 4; ++i) {
        u32 len = std::max<u32>(1, static_cast<u32>(line_ms[i] * 0.001f * sample_rate_));
        // The length depends on the sample rate alone, so later calls find it unchanged and a
        // ringing tail carries on under the new gains.
        if (lines_[i].size() != len) {
            lines_[i].assign(len, 0.0f);
            line_pos_[i] = 0;
        }
        f32 seconds = static_cast<f32>(len) / sample_rate_;
        // -60 dB after decay_time: g = 10^(-3 t / T).
        feedback_[i] = std::pow(10.0f, -3.0f * seconds / reverb.decay_time);
        // A ratio above 1 is treated as 1: the damping can shorten the high end's decay but not
        // lengthen it.
        f32 hf_time = reverb.decay_time * std::min(reverb.hf_ratio, 1.0f);
        f32 g_hf = std::pow(10.0f, -3.0f * seconds / hf_time);
        // One-pole damping: the high end decays at its own time.
        damping_[i] = std::clamp(1.0f - g_hf / feedback_[i], 0.0f, 0.9f);
    }
    // Never zero, since the length is a modulus: no delay gives 1 frame, and 0.25 s at 48000 Hz
    // gives 12001.
    u32 pre = std::max<u32>(1, static_cast<u32>(reverb.pre_delay * sample_rate_) + 1);
    // A new length drops the sound still in the pre-delay. The refill is zeros, so reverb_clear_
    // stays true if it was.
    if (pre != pre_len_ || pre_.empty()) {
        pre_len_ = pre;
        pre_.assign(pre, 0.0f);
        pre_pos_ = 0;
    }
}

namespace {

// Whether every value is +0.0 bit for bit (not -0.0, not a tiny value).
bool all_clear(const f32* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::bit_cast<u32>(v[i]) != 0)
            return false;
    return true;
}

}  // namespace

// Covers all the state that feeds the reverb's output. Any state added to the reverb must be
// checked here too, or run_reverb would cut its tail off.
bool Engine::reverb_is_clear() const {
    for (u32 k = 0; k < 4; ++k)
        if (!all_clear(lines_[k].data(), lines_[k].size()))
            return false;
    return all_clear(pre_.data(), pre_.size()) && all_clear(damp_state_, 4);
}

void Engine::run_reverb(const f32* in, f32* out, u32 frames) {
    // A reverb holding nothing that is given nothing gives nothing and keeps
    // holding nothing: only its positions move. Rendering it sample by
    // sample would give the same zeros (the gains are finite and not
    // negative), at a cost that a game without sounds pays on every frame.
    const bool silent = all_clear(in, frames);
    // Silent input alone is not enough, as the lines may still be ringing.
    if (reverb_clear_ && silent) {
        std::fill(out, out + frames, 0.0f);
        // Lands where stepping frame by frame would: from 400 in a length of 481, 512 frames lead
        // to 912 % 481 = 431. The 64-bit sum cannot wrap.
        pre_pos_ = static_cast<u32>((pre_pos_ + static_cast<u64>(frames)) % pre_len_);
        for (u32 k = 0; k < 4; ++k)
            line_pos_[k] = static_cast<u32>((line_pos_[k] + static_cast<u64>(frames)) % lines_[k].size());
        return;
    }
    run_reverb_samples(in, out, frames);
    // A block that was given sound leaves it in the lines: only after a
    // silent block are the lines worth reading through.
    reverb_clear_ = silent && reverb_is_clear();
}

void Engine::run_reverb_samples(const f32* in, f32* out, u32 frames) {
    const f32 wet = reverb_.wet;
    const f32 dry = 1.0f - wet;
    for (u32 i = 0; i < frames; ++i) {
        // Read before the slot is overwritten, so the delay is exactly pre_len_ frames.
        f32 delayed = pre_[pre_pos_];
        pre_[pre_pos_] = in[i];
        pre_pos_ = (pre_pos_ + 1) % pre_len_;
        f32 taps[4];
        for (u32 k = 0; k < 4; ++k) {
            f32 y = lines_[k][line_pos_[k]];
            // One-pole low-pass: damping 0 passes y unchanged, and higher values keep more of the
            // previous state, dulling each round trip.
            damp_state_[k] = y + damping_[k] * (damp_state_[k] - y);
            taps[k] = damp_state_[k] * feedback_[k];
        }
        // Householder mix of the four lines (energy preserving).
        f32 sum = 0.5f * (taps[0] + taps[1] + taps[2] + taps[3]);
        f32 late = 0;
        for (u32 k = 0; k < 4; ++k) {
            // A lone tap of 1 returns as 0.5, -0.5, -0.5, -0.5, whose squares still sum to 1; the
            // decay comes from feedback_ and damping_ alone.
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
    // Needs no clearing, since run_reverb writes every frame.
    reverb_out_.resize(frames);
    for (SourceVoice* v : voices_)
        if (v->running_)
            v->render(direct_.data(), reverb_in_.data(), frames, channels_, sample_rate_);
    run_reverb(reverb_in_.data(), reverb_out_.data(), frames);
    // A mono engine gets the reverb once, and channels past the second get none.
    const u32 reverb_outputs = std::min<u32>(channels_, 2);
    for (u32 i = 0; i < frames; ++i) {
        // Adds to what is there, so several engines can share one block; the caller must clear it
        // first.
        f32* o = out + static_cast<size_t>(i) * channels_;
        const f32* d = direct_.data() + static_cast<size_t>(i) * channels_;
        for (u32 c = 0; c < channels_; ++c)
            o[c] += d[c];
        for (u32 c = 0; c < reverb_outputs; ++c)
            o[c] += reverb_out_[i];
    }
}

}  // namespace torven::audio
