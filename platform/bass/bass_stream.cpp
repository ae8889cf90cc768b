// The audio library's functions: streams decoded at load, played on the sound device when
// there is one, each with its own clock; handle 0 (a stream that failed to open) is a silent
// stream without end whose clock still runs once played, so a show timed by it plays through.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "bass_internal.h"

namespace bass {
namespace {

constexpr QWORD kInvalidPosition = ~QWORD{0};
constexpr DWORD kInvalidData = 0xFFFFFFFFu;
// BASS_ChannelGetData(FFT512) reports the bytes it analysed: 512 frames of 16-bit stereo.
constexpr DWORD kFftInputBytes = 2 * kSpectrumSize * kBytesPerFrame;

struct Stream {
  explicit Stream(Pcm decoded) : pcm(std::move(decoded)), clock(pcm.Frames()) {}
  Pcm pcm;
  StreamClock clock;
  std::uint64_t readFrame = 0;  // the next frame the device takes; runs on past the end
};

struct Library {
  std::mutex mutex;  // guards everything below; the device's thread takes it to mix
  bool initialised = false;
  bool outputAllowed = true;
  bool device = false;
  double latencyFrames = 0.0;
  std::map<HSTREAM, std::unique_ptr<Stream>> streams;
  HSTREAM nextHandle = 1;
  StreamClock silent{StreamClock::kEndless};
  std::string lastLoadError;
  OutputDevice output;  // empty members: the SDL device
};

Library& State() {
  static Library library;
  return library;
}

Stream* Find(Library& library, DWORD handle) {
  const auto it = library.streams.find(handle);
  return it == library.streams.end() ? nullptr : it->second.get();
}

// Called on the device's thread: adds every playing stream into `out` and anchors its clock.
void Mix(float* out, std::size_t frames, double now, double latencyFrames) {
  Library& library = State();
  const std::lock_guard lock(library.mutex);
  for (auto& [handle, stream] : library.streams) {
    if (!stream->clock.playing()) {
      continue;
    }
    const std::uint64_t length = stream->pcm.Frames();
    const std::uint64_t start = stream->readFrame;
    const std::uint64_t available = start < length ? std::min<std::uint64_t>(frames, length - start) : 0;
    if (available > 0) {
      const float* samples = stream->pcm.samples.data() + 2 * start;
      for (std::size_t i = 0; i < 2 * available; ++i) {
        out[i] += samples[i];
      }
    }
    stream->readFrame = start + frames;
    stream->clock.Sync(static_cast<double>(stream->readFrame) - latencyFrames, stream->readFrame, now);
  }
}

// After a start or a seek on the device: nothing from `frame` on has been written yet, so the
// clock waits there until the device reports that it is heard.
void AwaitDevice(const Library& library, Stream& stream, double now) {
  if (library.device) {
    const std::uint64_t frame = stream.clock.Position(now);
    stream.readFrame = frame;
    stream.clock.Sync(static_cast<double>(frame) - library.latencyFrames, frame, now);
  }
}

}  // namespace

void SetOutputDevice(OutputDevice device) {
  Library& library = State();
  const std::lock_guard lock(library.mutex);
  library.output = std::move(device);
}

void SetOutputAllowed(bool allowed) {
  Library& library = State();
  const std::lock_guard lock(library.mutex);
  library.outputAllowed = allowed;
}

bool HasOutputDevice() {
  Library& library = State();
  const std::lock_guard lock(library.mutex);
  return library.device;
}

const std::string& LastLoadError() { return State().lastLoadError; }

const Pcm* StreamPcm(HSTREAM handle) {
  Library& library = State();
  const std::lock_guard lock(library.mutex);
  const Stream* stream = Find(library, handle);
  return stream != nullptr ? &stream->pcm : nullptr;
}

}  // namespace bass

using bass::State;

// Device -1 is the default output, 0 no sound, 1 and up a device: every device but 0 opens the
// default output. Output is always kRate Hz stereo; `freq` is not used. Without a sound card
// the call still succeeds and streams run on the time source. Fails when already initialised.
BOOL BASS_Init(int device, DWORD /*freq*/, DWORD /*flags*/, HWND /*win*/, const GUID* /*clsid*/) {
  bass::Library& library = State();
  bool open = false;
  bass::OutputDevice output;
  {
    const std::lock_guard lock(library.mutex);
    if (library.initialised || device < -1) {
      return FALSE;
    }
    library.initialised = true;
    open = device != 0 && library.outputAllowed;
    output = library.output;
  }
  if (open) {
    double latency = 0.0;
    const bool opened = output.open ? output.open(bass::Mix, &latency) : bass::OpenOutput(bass::Mix, &latency);
    const std::lock_guard lock(library.mutex);
    library.device = opened;
    library.latencyFrames = latency;
  }
  return TRUE;
}

// The whole file (or `length` bytes of it from `offset`; 0 = to the end) is decoded now.
// `mem` TRUE reads `length` bytes at `file` + `offset` instead. Flags are accepted and not
// needed: positions are always exact. 0 when the data cannot be decoded; the reason goes to
// standard error and to bass::LastLoadError.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD /*flags*/) {
  bass::Library& library = State();
  std::string name = mem != FALSE ? "music in memory" : file != nullptr ? static_cast<const char*>(file) : "(null)";
  std::string error;
  bass::Pcm pcm;
  bool decoded = false;
  if (file == nullptr) {
    error = "no file given";
  } else if (mem != FALSE) {
    decoded = length == 0 ? (error = "no length given", false)
                          : bass::DecodeMp3(static_cast<const std::uint8_t*>(file) + offset, length, &pcm, &error);
  } else {
    std::vector<std::uint8_t> bytes;
    if (bass::ReadFileBytes(name, &bytes, &error)) {
      if (offset > bytes.size()) {
        error = "offset past the end of the file";
      } else {
        const std::size_t available = bytes.size() - offset;
        const std::size_t size = length == 0 ? available : std::min<std::size_t>(length, available);
        decoded = bass::DecodeMp3(bytes.data() + offset, size, &pcm, &error);
      }
    }
  }
  const std::lock_guard lock(library.mutex);
  if (!decoded) {
    library.lastLoadError = name + ": " + error;
    std::fprintf(stderr, "quil: %s\n", library.lastLoadError.c_str());
    return 0;
  }
  library.lastLoadError.clear();
  const HSTREAM handle = library.nextHandle++;
  library.streams.emplace(handle, std::make_unique<bass::Stream>(std::move(pcm)));
  return handle;
}

// Starts (or resumes) playing; `flush` TRUE starts from the beginning. Loop and other flags
// are not supported and ignored. Handle 0 starts the silent clock.
BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD /*flags*/) {
  bass::Library& library = State();
  const double now = bass::Now();
  const std::lock_guard lock(library.mutex);
  if (handle == 0) {
    if (flush != FALSE) {
      library.silent.Seek(0, now);
    }
    library.silent.Play(now);
    return TRUE;
  }
  bass::Stream* stream = bass::Find(library, handle);
  if (stream == nullptr) {
    return FALSE;
  }
  if (flush != FALSE) {
    stream->clock.Seek(0, now);
  }
  const bool wasPlaying = stream->clock.playing();
  stream->clock.Play(now);
  if (!wasPlaying || flush != FALSE) {
    bass::AwaitDevice(library, *stream, now);
  }
  return TRUE;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) { return BASS_StreamPlay(handle, restart, 0); }

BOOL BASS_ChannelPause(DWORD handle) {
  bass::Library& library = State();
  const double now = bass::Now();
  const std::lock_guard lock(library.mutex);
  bass::StreamClock* clock = &library.silent;
  if (handle != 0) {
    bass::Stream* stream = bass::Find(library, handle);
    if (stream == nullptr) {
      return FALSE;
    }
    clock = &stream->clock;
  }
  if (!clock->playing()) {
    return FALSE;
  }
  // The device stops taking this stream's samples at once; what it holds already still plays,
  // and the clock stands at the sample being heard now.
  clock->Pause(now);
  return TRUE;
}

QWORD BASS_ChannelGetLength(DWORD handle) {
  bass::Library& library = State();
  const std::lock_guard lock(library.mutex);
  const bass::Stream* stream = bass::Find(library, handle);
  return stream != nullptr ? stream->pcm.Frames() * bass::kBytesPerFrame : bass::kInvalidPosition;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos) {
  bass::Library& library = State();
  const std::lock_guard lock(library.mutex);
  if ((handle != 0 && bass::Find(library, handle) == nullptr) || !(pos >= 0.0f) || !std::isfinite(pos)) {
    return bass::kInvalidPosition;
  }
  const double frames = std::floor(static_cast<double>(pos) * bass::kRate);
  return static_cast<QWORD>(frames) * bass::kBytesPerFrame;
}

// `pos` in bytes of 16-bit stereo at 44100 Hz, rounded down to a whole frame; FALSE past the
// end of the stream.
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos) {
  bass::Library& library = State();
  const double now = bass::Now();
  const std::lock_guard lock(library.mutex);
  const std::uint64_t frame = pos / bass::kBytesPerFrame;
  if (handle == 0) {
    library.silent.Seek(frame, now);
    return TRUE;
  }
  bass::Stream* stream = bass::Find(library, handle);
  if (stream == nullptr || frame > stream->pcm.Frames()) {
    return FALSE;
  }
  stream->clock.Seek(frame, now);
  bass::AwaitDevice(library, *stream, now);
  return TRUE;
}

// The audible position in bytes (see BASS_ChannelSetPosition); all ones for an unknown handle.
QWORD BASS_ChannelGetPosition(DWORD handle) {
  bass::Library& library = State();
  const double now = bass::Now();
  const std::lock_guard lock(library.mutex);
  if (handle == 0) {
    return library.silent.Position(now) * bass::kBytesPerFrame;
  }
  bass::Stream* stream = bass::Find(library, handle);
  return stream != nullptr ? stream->clock.Position(now) * bass::kBytesPerFrame : bass::kInvalidPosition;
}

// -1 for an unknown handle.
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  bass::Library& library = State();
  const std::lock_guard lock(library.mutex);
  if (handle != 0 && bass::Find(library, handle) == nullptr) {
    return -1.0f;
  }
  return static_cast<float>(static_cast<double>(pos) / bass::kBytesPerSecond);
}

// Only BASS_DATA_FFT512 is supported: 256 magnitudes of the samples audible now (see
// bass::SpectrumAt), all zero for handle 0. Returns the bytes analysed, or -1 for an unknown
// handle, a null buffer or another request, leaving the buffer untouched.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  if (buffer == nullptr || length != BASS_DATA_FFT512) {
    return bass::kInvalidData;
  }
  auto* magnitudes = static_cast<float*>(buffer);
  if (handle == 0) {
    std::fill(magnitudes, magnitudes + bass::kSpectrumSize, 0.0f);
    return bass::kFftInputBytes;
  }
  bass::Library& library = State();
  const double now = bass::Now();
  const bass::Pcm* pcm = nullptr;
  std::uint64_t frame = 0;
  {
    const std::lock_guard lock(library.mutex);
    bass::Stream* stream = bass::Find(library, handle);
    if (stream == nullptr) {
      return bass::kInvalidData;
    }
    pcm = &stream->pcm;
    frame = stream->clock.Position(now);
  }
  // The samples never change and the stream lives until BASS_Free, which the caller's one
  // thread does not run meanwhile.
  bass::SpectrumAt(*pcm, frame, magnitudes);
  return bass::kFftInputBytes;
}

// Stops the output and frees every stream; handle 0's clock stops and returns to 0. FALSE
// when not initialised (the streams are freed all the same).
BOOL BASS_Free() {
  bass::Library& library = State();
  bass::OutputDevice output;
  {
    const std::lock_guard lock(library.mutex);
    output = library.output;
  }
  if (output.close) {
    output.close();
  } else {
    bass::CloseOutput();
  }
  const std::lock_guard lock(library.mutex);
  const bool wasInitialised = library.initialised;
  library.initialised = false;
  library.device = false;
  library.streams.clear();
  library.silent = bass::StreamClock(bass::StreamClock::kEndless);
  return wasInitialised ? TRUE : FALSE;
}
