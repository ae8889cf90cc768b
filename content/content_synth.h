// Building blocks of the music synthesiser: band-limited oscillators, a state-variable filter,
// envelopes, instruments that render one note to a mono buffer, and a mixer with reverb and
// delay sends. Everything is deterministic: noise comes from seeded generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace content::synth {

constexpr float kRate = 44100.0f;

// Frequency in Hz of a MIDI note number (69 = A4 = 440 Hz).
float NoteHz(float midi);

// Attack-decay-sustain-release level at time t (seconds) after the note starts; the gate
// closes at gateSeconds. Attack is linear; decay and release are exponential (time constants).
float Adsr(float t, float gateSeconds, float attack, float decay, float sustain, float release);

// Zero-delay-feedback state-variable filter; cutoff in Hz, resonance as Q.
class Svf {
 public:
  void Set(float cutoff, float q);
  // One sample in; the low-, band- and high-pass outputs are kept in the members below.
  void Run(float x);
  float low = 0.0f;
  float band = 0.0f;
  float high = 0.0f;

 private:
  float k_ = 1.0f;
  float a1_ = 0.0f;
  float a2_ = 0.0f;
  float a3_ = 0.0f;
  float s1_ = 0.0f;
  float s2_ = 0.0f;
};

using Mono = std::vector<float>;

// Instruments: each renders one note (including its release tail) from time 0.
Mono Pad(const std::vector<float>& midiNotes, float seconds, float brightness, std::uint32_t seed);
Mono Pluck(float midi, float velocity, float brightness, std::uint32_t seed);
Mono Bass(float midi, float seconds, float velocity, float brightness);
Mono Lead(float midi, float seconds, float velocity);
Mono Bell(float midi, float velocity, float decaySeconds);
Mono Kick(float velocity, float depth);
Mono Snare(float velocity, std::uint32_t seed);
Mono Hat(float velocity, bool open, std::uint32_t seed);
Mono Rim(float velocity);
Mono Swell(float seconds, std::uint32_t seed);  // rising filtered noise

// A stereo mix with a reverb send and a ping-pong delay send (delay time given at creation).
class Mixer {
 public:
  Mixer(std::size_t frames, float delaySeconds);
  // Adds a mono note starting at time seconds: pan -1 (left) to 1 (right), equal power.
  void Add(float seconds, const Mono& note, float gain, float pan, float reverb, float delay);
  // Runs the effects and returns interleaved stereo.
  std::vector<float> Finish();

 private:
  std::size_t frames_;
  std::size_t delayFrames_;
  std::vector<float> dryL_, dryR_, reverb_, delayL_, delayR_;
};

}  // namespace content::synth
