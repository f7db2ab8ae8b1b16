#include "audio/audio_output.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace torven::audio {

void NullOutput::detach(Engine& engine) {
    engines_.erase(std::remove(engines_.begin(), engines_.end(), &engine), engines_.end());
}

const std::vector<f32>& NullOutput::render(u32 frames) {
    block_.assign(static_cast<size_t>(frames) * channels_, 0.0f);
    for (Engine* e : engines_)
        e->render(block_.data(), frames);
    return block_;
}

void NullOutput::advance(f64 seconds) {
    if (!(seconds > 0))
        return;
    pending_frames_ += std::min(seconds, max_advance_seconds) * rate_;
    for (; pending_frames_ >= period_frames; pending_frames_ -= period_frames)
        render(period_frames);
}

namespace {
std::mutex shared_lock;
SdlOutput* shared_output = nullptr;
char open_error[256] = "";

// SDL's audio subsystem, once started, stays up until the process ends.
// Quitting it waits for SDL's device-watching thread to finish a scan of the
// devices, and that thread runs at the lowest priority: on a busy machine it
// may get no processor for minutes, and a start-up (a world that finds no
// device) or a shutdown would wait as long. A failed open is tried again,
// the device alone, at the next acquire; the watching thread keeps SDL's
// list of devices current in between.
bool sdl_audio_started = false;

void set_open_error(const char* why) { std::snprintf(open_error, sizeof open_error, "%s", why); }

// ALSA's error handler, as its header declares it.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its errors on standard error unless it is given a handler: on
// a machine without a sound card, SDL's ALSA driver opening the default
// device makes it print eight lines. SDL's own error says the same in one,
// and the caller reports that. The library is loaded here, before SDL loads
// it, and kept loaded, so the handler holds for every later open.
void quiet_alsa() {
    static void* const alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa)
        return;
    using SetHandler = int (*)(AlsaErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(&ignore_alsa_error);
}
}  // namespace

SdlOutput* SdlOutput::acquire() {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (shared_output) {
        ++shared_output->references_;
        return shared_output;
    }
    quiet_alsa();
    set_open_error("");
    if (!sdl_audio_started) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            set_open_error(SDL_GetError());
            return nullptr;
        }
        sdl_audio_started = true;
    }
    auto* out = new SdlOutput();
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = &SdlOutput::callback;
    want.userdata = out;
    out->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE |
                                                                    SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (out->device_ == 0 || have.format != AUDIO_F32SYS || have.channels < 1 ||
        have.channels > max_output_channels) {
        set_open_error(out->device_ ? "the device offers no float output of 1 to 8 channels" : SDL_GetError());
        if (out->device_)
            SDL_CloseAudioDevice(out->device_);
        delete out;
        return nullptr;
    }
    out->channels_ = have.channels;
    out->rate_ = static_cast<u32>(have.freq);
    out->references_ = 1;
    shared_output = out;
    SDL_PauseAudioDevice(out->device_, 0);
    return out;
}

const char* SdlOutput::last_open_error() { return open_error; }

bool SdlOutput::window_system_running() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void SdlOutput::release(SdlOutput* output) {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (!output || output != shared_output || --output->references_ > 0)
        return;
    SDL_CloseAudioDevice(output->device_);
    shared_output = nullptr;
    delete output;
}

void SdlOutput::attach(Engine& engine) {
    std::lock_guard<std::mutex> hold(lock_);
    engines_.push_back(&engine);
}

void SdlOutput::detach(Engine& engine) {
    std::lock_guard<std::mutex> hold(lock_);
    engines_.erase(std::remove(engines_.begin(), engines_.end(), &engine), engines_.end());
}

u64 SdlOutput::frames_pulled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_pulled_;
}

f32 SdlOutput::peak() const {
    std::lock_guard<std::mutex> hold(lock_);
    return peak_;
}

void SdlOutput::callback(void* user, u8* stream, int bytes) {
    auto* self = static_cast<SdlOutput*>(user);
    std::memset(stream, 0, static_cast<size_t>(bytes));
    auto* out = reinterpret_cast<f32*>(stream);
    u32 frames = static_cast<u32>(bytes) / (sizeof(f32) * self->channels_);
    std::lock_guard<std::mutex> hold(self->lock_);
    for (Engine* e : self->engines_)
        e->render(out, frames);
    f32 peak = 0;
    for (u32 i = 0; i < frames * self->channels_; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    self->peak_ = std::max(self->peak_, peak);
    self->frames_pulled_ += frames;
}

}  // namespace torven::audio
