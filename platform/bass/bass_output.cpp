// The sound device: SDL2 audio at kRate Hz, stereo, 32-bit float.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "bass_internal.h"

namespace bass {
namespace {

// Frames per device buffer: small enough for a clock that follows the sound closely, large
// enough for reliable output.
constexpr Uint16 kDeviceFrames = 1024;

struct Output {
  SDL_AudioDeviceID device = 0;
  MixFunction mix;
  double latencyFrames = 0.0;
};

Output output;

void Callback(void* /*userdata*/, Uint8* stream, int length) {
  const auto frames = static_cast<std::size_t>(length) / (2 * sizeof(float));
  float* samples = reinterpret_cast<float*>(stream);
  std::memset(stream, 0, static_cast<std::size_t>(length));
  output.mix(samples, frames, Now(), output.latencyFrames);
}

// ALSA reports a missing sound card on standard error, several lines at a time, from inside
// SDL's device probing. A machine without sound is normal here; one line of ours says so.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void SetAlsaErrorHandler(AlsaErrorHandler handler) {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (alsa == nullptr) {
    return;
  }
  using SetHandler = int (*)(AlsaErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(handler);
  }
  dlclose(alsa);
}

}  // namespace

bool OpenOutput(MixFunction mix, double* latencyFrames) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "quil: no sound output (%s); the music clock runs in real time\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  want.callback = Callback;
  SDL_AudioSpec have{};
  output.mix = std::move(mix);
  SetAlsaErrorHandler(QuietAlsaHandler);
  // No allowed changes: SDL converts to whatever the hardware takes, so the callback always
  // sees kRate Hz stereo float.
  output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  SetAlsaErrorHandler(nullptr);
  if (output.device == 0) {
    std::fprintf(stderr, "quil: no sound output (%s); the music clock runs in real time\n", SDL_GetError());
    output.mix = {};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // What a callback writes is heard after the buffer being played and its own buffer: the
  // usual estimate of two device buffers.
  output.latencyFrames = 2.0 * have.samples;
  *latencyFrames = output.latencyFrames;
  SDL_PauseAudioDevice(output.device, 0);
  return true;
}

void CloseOutput() {
  if (output.device == 0) {
    return;
  }
  SDL_CloseAudioDevice(output.device);  // waits for a running callback
  output.device = 0;
  output.mix = {};
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace bass
