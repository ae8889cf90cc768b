// The arrangement: A minor at 100 beats per minute, 4/4, every section on the show's bar
// lines (a bar is 2.4 s):
//   bars  0-7   (0-19.2 s)     intro under the title: pads and bells
//   bars  8-15  (19.2-38.4 s)  the beat, snare on the planet camera's cuts
//   bars 16-23  (38.4-57.6 s)  the sea: a lighter melodic section
//   bars 24-35  (57.6-86.4 s)  under water: a deeper groove
//   bars 36-39  (86.4-96 s)    the sea again: the melody returns
//   bars 40-47  (96-115.2 s)   under water again, groove and melody together
//   bars 48-55  (115.2-134.4)  outro under the greetings and end screen: a bell on A4 on every
//                              beat (the greetings pulse with the 430 Hz band), fading out by
//                              133.5 s; silence after, to 136 s.
#include "content_music.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "content_parallel.h"
#include "content_random.h"
#include "content_synth.h"

namespace content {
namespace {

using namespace synth;

constexpr float kBar = 2.4f;
constexpr float kBeat = 0.6f;
constexpr float kStep = 0.15f;  // a sixteenth
constexpr float kLength = 136.0f;
constexpr float kFadeStart = 130.6f;
constexpr float kFadeEnd = 133.5f;

struct Chord {
  float bass;                  // MIDI note of the root in the bass register
  std::array<float, 4> pad;    // voicing, low to high
};

const Chord kAm{45, {57, 60, 64, 67}};
const Chord kF{41, {53, 57, 60, 64}};
const Chord kC{48, {55, 59, 60, 64}};
const Chord kG{43, {55, 59, 62, 64}};
const Chord kDm{38, {50, 57, 60, 65}};
const Chord kE{40, {52, 56, 59, 64}};

const Chord& MainChord(int bar) {
  static const std::array<const Chord*, 4> chords = {&kAm, &kF, &kC, &kG};
  return *chords[static_cast<std::size_t>(bar % 4)];
}

const Chord& DeepChord(int bar) {
  static const std::array<const Chord*, 4> chords = {&kAm, &kF, &kDm, &kE};
  return *chords[static_cast<std::size_t>(bar % 4)];
}

float BarTime(int bar) { return static_cast<float>(bar) * kBar; }

struct MelodyNote {
  float beat;
  float beats;
  float midi;
};

// Two four-bar phrases over Am F C G; bar index, then the notes of that bar.
const std::array<std::array<MelodyNote, 4>, 8> kMelody = {{
    {{{0.0f, 1.0f, 69}, {1.0f, 1.0f, 72}, {2.0f, 1.5f, 76}, {3.5f, 0.5f, 74}}},
    {{{0.0f, 1.5f, 72}, {1.5f, 0.5f, 69}, {2.0f, 2.0f, 65}, {0.0f, 0.0f, 0}}},
    {{{0.0f, 1.0f, 67}, {1.0f, 1.0f, 72}, {2.0f, 1.0f, 76}, {3.0f, 1.0f, 79}}},
    {{{0.0f, 2.0f, 74}, {2.0f, 1.0f, 71}, {3.0f, 1.0f, 74}, {0.0f, 0.0f, 0}}},
    {{{0.0f, 1.5f, 76}, {1.5f, 1.5f, 81}, {3.0f, 1.0f, 79}, {0.0f, 0.0f, 0}}},
    {{{0.0f, 1.0f, 77}, {1.0f, 1.0f, 76}, {2.0f, 2.0f, 72}, {0.0f, 0.0f, 0}}},
    {{{0.0f, 1.0f, 76}, {1.0f, 1.0f, 74}, {2.0f, 1.0f, 72}, {3.0f, 1.0f, 67}}},
    {{{0.0f, 1.0f, 71}, {1.0f, 1.0f, 74}, {2.0f, 0.5f, 71}, {2.5f, 1.5f, 69}}},
}};

class Arrangement {
 public:
  Arrangement() : mix_(static_cast<std::size_t>(kLength * kRate), kBeat * 0.75f) {}

  void Pads(int firstBar, int lastBar, bool deep, float brightness, float gain, int transpose) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const Chord& chord = deep ? DeepChord(bar) : MainChord(bar);
      std::vector<float> notes;
      for (const float note : chord.pad) {
        notes.push_back(note + static_cast<float>(transpose));
      }
      const std::uint32_t seed = Seed();
      Add(BarTime(bar), [=] { return Pad(notes, kBar, brightness, seed); }, gain, 0.0f, 0.45f, 0.0f);
    }
  }

  void IntroBells(int firstBar, int lastBar) {
    static const int order[] = {2, 0, 3, 1};
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const Chord& chord = MainChord(bar);
      for (int beat = 0; beat < 4; ++beat) {
        const float note = chord.pad[static_cast<std::size_t>(order[beat])] + 12.0f;
        const float pan = beat % 2 == 0 ? -0.4f : 0.4f;
        Add(BarTime(bar) + static_cast<float>(beat) * kBeat, [=] { return Bell(note, 0.2f, 0.9f); }, 0.5f, pan,
            0.5f, 0.45f);
      }
    }
  }

  void SoftBass(int firstBar, int lastBar) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      Add(BarTime(bar), [=] { return Bass(MainChord(bar).bass - 12.0f, kBar - 0.1f, 0.5f, 0.6f); }, 0.35f, 0.0f,
          0.05f, 0.0f);
    }
  }

  void DrivingBass(int firstBar, int lastBar, bool deep) {
    // Sixteenth steps and octave offsets of one bar.
    using Pattern = std::vector<std::array<int, 2>>;
    static const Pattern drive = {{0, 0}, {2, 0}, {3, 12}, {6, 0}, {8, 0}, {10, 0}, {11, 12}, {14, 7}};
    static const Pattern groove = {{0, 0}, {3, 0}, {6, 12}, {8, 0}, {10, 7}, {11, 0}, {14, 12}};
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const Chord& chord = deep ? DeepChord(bar) : MainChord(bar);
      const Pattern& pattern = deep ? groove : drive;
      for (const auto& [step, offset] : pattern) {
        const float root = chord.bass - 12.0f + static_cast<float>(offset);
        Add(BarTime(bar) + static_cast<float>(step) * kStep,
            [=] { return Bass(root, kStep * 1.6f, 0.75f, deep ? 0.8f : 1.1f); }, 0.33f, 0.0f, 0.04f, 0.0f);
      }
    }
  }

  void LightBass(int firstBar, int lastBar) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      for (int half = 0; half < 2; ++half) {
        const float note = MainChord(bar).bass - 12.0f + (half == 1 ? 7.0f : 0.0f);
        Add(BarTime(bar) + static_cast<float>(half) * 2.0f * kBeat,
            [=] { return Bass(note, 2.0f * kBeat - 0.1f, 0.6f, 0.8f); }, 0.33f, 0.0f, 0.05f, 0.0f);
      }
    }
  }

  void Kicks(int firstBar, int lastBar, std::initializer_list<int> steps, float velocity) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      for (const int step : steps) {
        Add(BarTime(bar) + static_cast<float>(step) * kStep, [=] { return Kick(velocity, 1.0f); }, 0.55f, 0.0f,
            0.03f, 0.0f);
      }
    }
  }

  void SnareAt(float seconds, float velocity) {
    const std::uint32_t seed = Seed();
    Add(seconds, [=] { return Snare(velocity, seed); }, 0.75f, 0.1f, 0.3f, 0.0f);
  }

  void Snares(int firstBar, int lastBar, float velocity) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      SnareAt(BarTime(bar) + kBeat, velocity);
      SnareAt(BarTime(bar) + 3.0f * kBeat, velocity);
    }
  }

  void Hats(int firstBar, int lastBar, bool sixteenths, float velocity) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      for (int step = 0; step < 16; step += sixteenths ? 1 : 2) {
        const bool open = step == 14 && !sixteenths;
        const float accent = step % 4 == 2 ? 1.0f : (step % 2 == 1 ? 0.45f : 0.65f);
        const std::uint32_t seed = Seed();
        Add(BarTime(bar) + static_cast<float>(step) * kStep, [=] { return Hat(velocity * accent, open, seed); },
            0.5f, 0.35f, 0.08f, 0.0f);
      }
    }
  }

  void Rims(int firstBar, int lastBar) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      Add(BarTime(bar) + kBeat, [=] { return Rim(0.3f); }, 0.5f, -0.2f, 0.35f, 0.2f);
      Add(BarTime(bar) + 3.0f * kBeat, [=] { return Rim(0.3f); }, 0.5f, -0.2f, 0.35f, 0.2f);
    }
  }

  void Arpeggio(int firstBar, int lastBar, bool deep, float velocity, int every, int octave) {
    static const int order[] = {0, 1, 2, 3, 2, 1, 3, 2};
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const Chord& chord = deep ? DeepChord(bar) : MainChord(bar);
      for (int step = 0; step < 16; step += every) {
        const float note = chord.pad[static_cast<std::size_t>(order[(step / every) % 8])] + static_cast<float>(octave);
        const float accent = step % 4 == 0 ? 1.0f : 0.7f;
        const std::uint32_t seed = Seed();
        Add(BarTime(bar) + static_cast<float>(step) * kStep,
            [=] { return Pluck(note, velocity * accent, 0.5f, seed); }, 0.75f, step % 8 < 4 ? -0.35f : 0.35f, 0.25f,
            0.3f);
      }
    }
  }

  // Soft, random-ish low plucks: the under-water bubbles (from a fixed seed).
  void Bubbles(int firstBar, int lastBar) {
    Rng rng(4242u);
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const Chord& chord = DeepChord(bar);
      for (int step = 0; step < 16; ++step) {
        if (rng.Unit() < 0.3f) {
          const float note = chord.pad[static_cast<std::size_t>(rng.Below(4))] + 12.0f;
          Add(BarTime(bar) + static_cast<float>(step) * kStep, [=] { return Bell(note, 0.2f, 0.35f); }, 0.5f,
              rng.Range(-0.7f, 0.7f), 0.5f, 0.35f);
        }
      }
    }
  }

  void Melody(int firstBar, int lastBar, int phraseOffset, int transpose, float velocity) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      const auto& notes = kMelody[static_cast<std::size_t>((bar - firstBar + phraseOffset) % 8)];
      for (const MelodyNote& note : notes) {
        if (note.beats <= 0.0f) {
          continue;
        }
        Add(BarTime(bar) + note.beat * kBeat,
            [=] { return Lead(note.midi + static_cast<float>(transpose), note.beats * kBeat - 0.05f, velocity); },
            0.5f, 0.1f, 0.35f, 0.3f);
      }
    }
  }

  void OutroPulse(int firstBar, int lastBar) {
    for (int bar = firstBar; bar <= lastBar; ++bar) {
      for (int beat = 0; beat < 4; ++beat) {
        const float t = BarTime(bar) + static_cast<float>(beat) * kBeat;
        // A4 (440 Hz) lies in the 430 Hz band of the greetings' brightness; the level keeps
        // that band near 0.04 on the beats (full brightness) without going far past it.
        Add(t, [=] { return Bell(69.0f, beat == 0 ? 0.42f : 0.36f, 0.16f); }, 0.55f, 0.0f, 0.1f, 0.0f);
        Add(t, [=] { return Kick(0.55f, 1.0f); }, 0.4f, 0.0f, 0.03f, 0.0f);
      }
    }
  }

  void Swell(float start, float seconds) {
    const std::uint32_t seed = Seed();
    Add(start, [=] { return synth::Swell(seconds, seed); }, 0.35f, 0.0f, 0.4f, 0.0f);
  }

  // Renders the notes, several at a time on worker threads, and mixes them in the order they
  // were added, so that every sum in the mix is formed in the same order on every run.
  std::vector<float> Finish() {
    constexpr std::size_t kBatch = 64;  // notes held at once
    std::vector<Mono> rendered(kBatch);
    for (std::size_t first = 0; first < notes_.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, notes_.size() - first);
      ParallelFor(count, [&](std::size_t i) { rendered[i] = notes_[first + i].render(); });
      for (std::size_t i = 0; i < count; ++i) {
        const Note& note = notes_[first + i];
        mix_.Add(note.seconds, rendered[i], note.gain, note.pan, note.reverb, note.delay);
        rendered[i] = Mono();
      }
    }
    notes_.clear();
    return mix_.Finish();
  }

 private:
  // A note of the arrangement: where it starts, how it sounds (rendered later) and its sends.
  struct Note {
    float seconds;
    std::function<Mono()> render;
    float gain;
    float pan;
    float reverb;
    float delay;
  };

  void Add(float seconds, std::function<Mono()> render, float gain, float pan, float reverb, float delay) {
    notes_.push_back({seconds, std::move(render), gain, pan, reverb, delay});
  }
  std::uint32_t Seed() { return seed_++; }
  Mixer mix_;
  std::vector<Note> notes_;
  std::uint32_t seed_ = 1000u;
};

// 0 before the fade, rising smoothly to 1 at its end.
float SmoothFade(float t) {
  const float x = std::clamp((t - kFadeStart) / (kFadeEnd - kFadeStart), 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// Master: a gentle compressor, the fade-out, then the peak set to -1.5 dBFS (the encoder's
// rounding stays below -1 dBFS).
void Master(std::vector<float>& samples) {
  float peak = 1e-9f;
  for (const float s : samples) {
    peak = std::max(peak, std::fabs(s));
  }
  float envelope = 0.0f;
  const float attack = 1.0f - std::exp(-1.0f / (0.004f * kRate));
  const float release = 1.0f - std::exp(-1.0f / (0.18f * kRate));
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const float level = std::max(std::fabs(samples[i]), std::fabs(samples[i + 1])) / peak;
    envelope += (level > envelope ? attack : release) * (level - envelope);
    const float threshold = 0.45f;
    const float gain = envelope > threshold ? std::pow(envelope / threshold, -0.6f) : 1.0f;
    const float t = static_cast<float>(i / 2) / kRate;
    const float fade = 1.0f - SmoothFade(t);
    samples[i] *= gain * fade;
    samples[i + 1] *= gain * fade;
  }
  peak = 1e-9f;
  for (const float s : samples) {
    peak = std::max(peak, std::fabs(s));
  }
  const float target = std::pow(10.0f, -1.5f / 20.0f);
  for (float& s : samples) {
    s *= target / peak;
  }
}

}  // namespace

std::vector<float> RenderMusic() {
  Arrangement a;
  // Intro.
  a.Pads(0, 7, false, 0.8f, 0.95f, 0);
  a.IntroBells(2, 7);
  a.SoftBass(4, 7);
  a.Swell(BarTime(7), kBar);
  // The beat: snares exactly on the camera cuts.
  a.Pads(8, 15, false, 1.7f, 0.6f, 0);
  a.DrivingBass(8, 15, false);
  a.Kicks(8, 15, {0, 8, 10}, 0.9f);
  for (const float t : {19.8f, 21.0f, 22.2f, 23.4f}) {
    a.SnareAt(t, 0.85f);
  }
  for (const float t : {24.0f, 24.2f, 24.4f, 24.6f}) {
    a.SnareAt(t, 0.6f);
  }
  a.SnareAt(25.8f, 0.85f);
  a.Snares(11, 15, 0.85f);
  a.Hats(8, 15, false, 0.5f);
  a.Arpeggio(8, 11, false, 0.38f, 2, 12);
  a.Arpeggio(12, 15, false, 0.45f, 1, 12);
  // The sea.
  a.Pads(16, 23, false, 1.2f, 0.4f, 0);
  a.LightBass(16, 23);
  a.Melody(16, 23, 0, 0, 0.5f);
  a.Arpeggio(16, 23, false, 0.16f, 2, 0);
  a.Kicks(16, 23, {0}, 0.6f);
  a.Rims(16, 23);
  a.Hats(16, 23, true, 0.22f);
  // Under water.
  a.Pads(24, 35, true, 1.1f, 0.7f, 0);
  a.DrivingBass(24, 35, true);
  a.Kicks(24, 35, {0, 7, 10}, 0.9f);
  a.Snares(24, 35, 0.6f);
  a.Hats(24, 35, true, 0.3f);
  a.Bubbles(24, 35);
  a.Arpeggio(32, 35, true, 0.32f, 2, 0);
  a.Swell(BarTime(35), kBar);
  // The sea again.
  a.Pads(36, 39, false, 1.2f, 0.4f, 0);
  a.LightBass(36, 39);
  a.Melody(36, 39, 0, 0, 0.5f);
  a.Arpeggio(36, 39, false, 0.16f, 2, 0);
  a.Kicks(36, 39, {0}, 0.6f);
  a.Rims(36, 39);
  a.Hats(36, 39, true, 0.22f);
  // Under water again, with the melody.
  a.Pads(40, 47, true, 1.2f, 0.65f, 0);
  a.DrivingBass(40, 47, true);
  a.Kicks(40, 47, {0, 7, 10}, 0.9f);
  a.Snares(40, 47, 0.6f);
  a.Hats(40, 47, true, 0.3f);
  a.Bubbles(40, 43);
  a.Arpeggio(40, 47, true, 0.34f, 1, 0);
  // Outro: low, dark pads keep the 430 Hz band free for the bell.
  a.Pads(48, 55, false, 0.3f, 0.6f, -12);
  a.OutroPulse(48, 55);
  std::vector<float> samples = a.Finish();
  Master(samples);
  return samples;
}

Bytes EncodeMp3(const std::vector<float>& interleaved) {
  lame_global_flags* lame = lame_init();
  if (lame == nullptr) {
    return {};
  }
  lame_set_in_samplerate(lame, kMusicRate);
  lame_set_out_samplerate(lame, kMusicRate);
  lame_set_num_channels(lame, 2);
  lame_set_mode(lame, JOINT_STEREO);
  lame_set_brate(lame, 160);
  lame_set_VBR(lame, vbr_off);
  lame_set_quality(lame, 5);
  lame_set_bWriteVbrTag(lame, 1);  // the Info frame carries the exact length for gapless decoding
  lame_set_write_id3tag_automatic(lame, 0);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return {};
  }
  const std::size_t frames = interleaved.size() / 2;
  constexpr std::size_t kChunk = 8192;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  std::vector<unsigned char> buffer(kChunk * 5 / 4 + 7200);
  Bytes out;
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t count = std::min(kChunk, frames - start);
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = interleaved[2 * (start + i)];
      right[i] = interleaved[2 * (start + i) + 1];
    }
    const int written = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), static_cast<int>(count),
                                                      buffer.data(), static_cast<int>(buffer.size()));
    if (written < 0) {
      lame_close(lame);
      return {};
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
  }
  const int flushed = lame_encode_flush(lame, buffer.data(), static_cast<int>(buffer.size()));
  if (flushed > 0) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + flushed);
  }
  // Rewrite the first frame with the finished Info tag.
  const std::size_t tagSize = lame_get_lametag_frame(lame, buffer.data(), buffer.size());
  if (tagSize > 0 && tagSize <= out.size()) {
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(tagSize), out.begin());
  }
  lame_close(lame);
  return out;
}

}  // namespace content
