/*
 * Renders single notes into mono buffers, sample by sample at kRate, and mixes them into
 * interleaved stereo. An instrument sizes its buffer first, with room for its fade, then takes raw
 * signal from phase accumulators or seeded noise, shapes it and scales it by an envelope.
 * Mixer::Add sums such buffers into a dry pair and separate reverb and delay sends. Mixer::Finish
 * runs the delay before the reverb, because the echoes also feed the reverb. It adds the echoes
 * into the mixer's own buffers, so it belongs after the last Add, and a second call would add them
 * again.
 */
#include "content_synth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "content_random.h"

namespace content::synth {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;

// Negative times are clamped first, since converting a negative float to an unsigned type is
// undefined. Fractions of a frame are dropped; 0.5 s gives 22050.
std::size_t Frames(float seconds) { return static_cast<std::size_t>(std::max(0.0f, seconds) * kRate); }

// Polynomial band-limited step correction for phase p (0..1) and phase increment dt.
float PolyBlep(float p, float dt) {
  // Just after the wrap the correction climbs from -1 to 0 over one sample's worth of phase. With
  // dt at 0 neither branch is taken, so nothing is divided by zero.
  if (p < dt) {
    const float t = p / dt;
    return t + t - t * t - 1.0f;
  }
  if (p > 1.0f - dt) {
    // Just before the wrap t runs from -1 to 0 and the correction from 0 up to 1.
    const float t = (p - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

struct Saw {
  float phase = 0.0f;
  float Next(float hz) {
    const float dt = hz / kRate;
    // At phase 0 the raw ramp is -1 and the correction is -1 too, so the output is 0, the middle
    // of the jump from 1 to -1.
    const float value = 2.0f * phase - 1.0f - PolyBlep(phase, dt);
    phase += dt;
    if (phase >= 1.0f) {
      phase -= 1.0f;
    }
    return value;
  }
};

// The wave has two jumps per cycle: up at phase 0, where the correction is added, and down at
// phase 0.5, where it is subtracted using a phase shifted by half a cycle. Both land on 0 at the
// jump itself.
struct Square {
  float phase = 0.0f;
  float Next(float hz) {
    const float dt = hz / kRate;
    float value = phase < 0.5f ? 1.0f : -1.0f;
    value += PolyBlep(phase, dt);
    float shifted = phase + 0.5f;
    if (shifted >= 1.0f) {
      shifted -= 1.0f;
    }
    value -= PolyBlep(shifted, dt);
    phase += dt;
    if (phase >= 1.0f) {
      phase -= 1.0f;
    }
    return value;
  }
};

// Noise in [-1, 1) from a seeded generator.
struct Noise {
  explicit Noise(std::uint32_t seed) : rng(seed) {}
  float Next() { return rng.Unit() * 2.0f - 1.0f; }
  Rng rng;
};

}  // namespace

// Fractional notes work, which Pad uses for detuning. Twelve notes halve or double the pitch: 57
// gives 220 Hz.
float NoteHz(float midi) { return 440.0f * std::exp2((midi - 69.0f) / 12.0f); }

float Adsr(float t, float gateSeconds, float attack, float decay, float sustain, float release) {
  const auto held = [&](float time) {
    if (time < attack) {
      return time / attack;
    }
    return sustain + (1.0f - sustain) * std::exp(-(time - attack) / decay);
  };
  if (t < gateSeconds) {
    return held(t);
  }
  // The release starts from whatever level was reached when the gate closed, so a short note does
  // not jump. With an attack of 0.9 s and a gate of 0.45 s, it fades from 0.5.
  return held(gateSeconds) * std::exp(-(t - gateSeconds) / release);
}

void Svf::Set(float cutoff, float q) {
  // The clamp keeps the tangent's argument below a quarter turn, where it would blow up. The
  // filter's state is left alone, so the cutoff can be changed in the middle of a note.
  const float g = std::tan(kPi * std::clamp(cutoff, 10.0f, kRate * 0.45f) / kRate);
  k_ = 1.0f / q;
  a1_ = 1.0f / (1.0f + g * (g + k_));
  a2_ = g * a1_;
  a3_ = g * a2_;
}

// The feedback loop is solved algebraically through the coefficients from Set, so the outputs
// depend on the current input without a sample of delay. Both v1 and v2 need the old state, hence
// the state is updated only after them.
void Svf::Run(float x) {
  const float v3 = x - s2_;
  const float v1 = a1_ * s1_ + a2_ * v3;
  const float v2 = s2_ + a2_ * s1_ + a3_ * v3;
  s1_ = 2.0f * v1 - s1_;
  s2_ = 2.0f * v2 - s2_;
  low = v2;
  band = v1;
  high = x - k_ * v1 - v2;
}

Mono Pad(const std::vector<float>& midiNotes, float seconds, float brightness, std::uint32_t seed) {
  constexpr float kRelease = 1.4f;
  // Four release constants of tail let the level fall to exp(-4), about 2% of what it was at the
  // gate.
  Mono out(Frames(seconds + kRelease * 4.0f), 0.0f);
  Rng rng(seed);
  std::vector<Saw> saws;
  std::vector<float> hz;
  for (const float note : midiNotes) {
    // Each note gets three saws, detuned by about a tenth of a semitone. Seeded start phases keep
    // them from starting in step.
    for (const float detune : {-0.09f, 0.0f, 0.1f}) {
      Saw saw;
      saw.phase = rng.Unit();
      saws.push_back(saw);
      hz.push_back(NoteHz(note + detune));
    }
  }
  Svf filter;
  // Three notes make nine saws, each weighted 0.5 / 9, so the sum stays near 0.5 at most however
  // many notes there are.
  const float scale = 0.5f / static_cast<float>(saws.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    // Retuning every 32 samples spares a tangent per sample. Index 0 qualifies, so the filter is
    // set before its first use.
    if (i % 32 == 0) {
      // The filter breathes slowly over the note.
      filter.Set(brightness * (500.0f + 350.0f * std::sin(kTwoPi * 0.2f * t + 1.0f)), 0.8f);
    }
    float sum = 0.0f;
    for (std::size_t v = 0; v < saws.size(); ++v) {
      sum += saws[v].Next(hz[v]);
    }
    filter.Run(sum * scale);
    out[i] = filter.low * Adsr(t, seconds, 0.9f, 1.0f, 0.85f, kRelease);
  }
  return out;
}

Mono Pluck(float midi, float velocity, float brightness, std::uint32_t seed) {
  // Karplus-Strong: a noise burst circulating in a delay line with a gentle averaging filter.
  const float hz = NoteHz(midi);
  const auto period = static_cast<std::size_t>(kRate / hz);
  const float fraction = kRate / hz - static_cast<float>(period);
  std::vector<float> line(period + 2, 0.0f);
  Noise noise(seed);
  Svf shaper;
  shaper.Set(1500.0f + 5000.0f * brightness, 0.7f);
  // The starting burst is low-passed, so a higher brightness gives a sharper pluck: the cutoff
  // goes from 1500 Hz at 0 to 6500 Hz at 1.
  for (float& sample : line) {
    shaper.Run(noise.Next());
    sample = shaper.low;
  }
  Mono out(Frames(2.2f), 0.0f);
  std::size_t read = 0;
  // Two samples are summed before this factor, so it must stay below 0.5 or the string would grow
  // instead of fading. At brightness 1 it is 0.4997, a loop gain of 0.9994.
  const float damping = 0.4985f + 0.0012f * brightness;
  float previous = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t a = read % line.size();
    const std::size_t b = (read + 1) % line.size();
    const float current = line[a] * (1.0f - fraction) + line[b] * fraction;
    const float next = damping * (current + previous);
    previous = current;
    line[a] = next;
    // The first 40 samples fade in, so the noise does not start with a click.
    out[i] = current * velocity * std::min(1.0f, static_cast<float>(i) / 40.0f);
    ++read;
  }
  return out;
}

Mono Bass(float midi, float seconds, float velocity, float brightness) {
  constexpr float kRelease = 0.06f;
  Mono out(Frames(seconds + kRelease * 6.0f), 0.0f);
  const float hz = NoteHz(midi);
  Saw saw;
  Svf filter;
  float sub = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    if (i % 16 == 0) {
      // The cutoff falls from 1080 Hz towards 180 Hz, times brightness, which gives the note its
      // bite at the start.
      filter.Set(brightness * (180.0f + 900.0f * std::exp(-t / 0.12f)), 1.4f);
    }
    filter.Run(saw.Next(hz));
    // The filtered saw and a sine at the same pitch are saturated together, which also holds the
    // body within -1 to 1.
    const float body = std::tanh(1.6f * (0.7f * filter.low + 0.6f * std::sin(sub)));
    sub += kTwoPi * hz / kRate;
    if (sub > kTwoPi) {
      sub -= kTwoPi;
    }
    out[i] = body * velocity * Adsr(t, seconds, 0.004f, 0.3f, 0.8f, kRelease);
  }
  return out;
}

Mono Lead(float midi, float seconds, float velocity) {
  constexpr float kRelease = 0.25f;
  Mono out(Frames(seconds + kRelease * 5.0f), 0.0f);
  const float hz = NoteHz(midi);
  Square square;
  Saw saw;
  Svf filter;
  float tri = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    // Vibrato sets in after the attack.
    const float vibrato = 1.0f + 0.004f * std::sin(kTwoPi * 5.2f * t) * std::min(1.0f, t / 0.4f);
    const float f = hz * vibrato;
    if (i % 16 == 0) {
      filter.Set(1200.0f + 1600.0f * std::exp(-t / 0.3f), 0.9f);
    }
    // Phase is accumulated because f varies; multiplying a varying f by t would bend the pitch
    // further and further as the note goes on.
    tri += kTwoPi * f / kRate;
    if (tri > kTwoPi) {
      tri -= kTwoPi;
    }
    const float breath = 0.55f * std::sin(tri) + 0.25f * square.Next(f) + 0.2f * saw.Next(f * 2.0f);
    filter.Run(breath);
    out[i] = filter.low * velocity * Adsr(t, seconds, 0.045f, 0.4f, 0.75f, kRelease);
  }
  return out;
}

Mono Bell(float midi, float velocity, float decaySeconds) {
  Mono out(Frames(decaySeconds * 4.0f), 0.0f);
  const float hz = NoteHz(midi);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    // Two-operator FM: an inharmonic modulator whose depth fades faster than the tone.
    const float index = 2.2f * std::exp(-t / (decaySeconds * 0.25f));
    // At 3.5 times the note, the first sidebands fall at 2.5 and 4.5 times its frequency, between
    // the harmonics.
    const float modulator = std::sin(kTwoPi * hz * 3.5f * t);
    const float carrier = std::sin(kTwoPi * hz * t + index * modulator);
    const float attack = std::min(1.0f, t / 0.002f);
    out[i] = carrier * velocity * attack * std::exp(-t / decaySeconds);
  }
  return out;
}

Mono Kick(float velocity, float depth) {
  Mono out(Frames(0.5f), 0.0f);
  float phase = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    // At depth 1 the pitch drops from 154 Hz towards 44 Hz within a fraction of a second.
    const float hz = 44.0f * depth + 110.0f * std::exp(-t / 0.035f);
    phase += kTwoPi * hz / kRate;
    const float body = std::sin(phase) * std::exp(-t / 0.22f);
    const float click = std::exp(-t / 0.002f) * 0.4f;
    out[i] = std::tanh(1.5f * (body + click)) * velocity;
  }
  return out;
}

Mono Snare(float velocity, std::uint32_t seed) {
  Mono out(Frames(0.45f), 0.0f);
  Noise noise(seed);
  Svf band;
  band.Set(2200.0f, 0.8f);
  Svf air;
  air.Set(6500.0f, 0.7f);
  float phase = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float n = noise.Next();
    // Both filters take the same noise sample, so the rattle's two parts belong to one burst. It
    // fades more slowly than the tone.
    band.Run(n);
    air.Run(n);
    phase += kTwoPi * (185.0f + 40.0f * std::exp(-t / 0.01f)) / kRate;
    const float tone = std::sin(phase) * std::exp(-t / 0.05f);
    const float rattle = (0.9f * band.band + 0.35f * air.high) * std::exp(-t / 0.11f);
    out[i] = (0.6f * tone + rattle) * velocity;
  }
  return out;
}

Mono Hat(float velocity, bool open, std::uint32_t seed) {
  const float decay = open ? 0.16f : 0.035f;
  Mono out(Frames(decay * 6.0f), 0.0f);
  Noise noise(seed);
  Svf filter;
  filter.Set(8000.0f, 0.9f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    filter.Run(noise.Next());
    out[i] = filter.high * velocity * std::exp(-t / decay);
  }
  return out;
}

Mono Rim(float velocity) {
  Mono out(Frames(0.12f), 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    out[i] = velocity * std::exp(-t / 0.012f) *
             (0.6f * std::sin(kTwoPi * 1750.0f * t) + 0.4f * std::sin(kTwoPi * 820.0f * t));
  }
  return out;
}

Mono Swell(float seconds, std::uint32_t seed) {
  Mono out(Frames(seconds), 0.0f);
  Noise noise(seed);
  Svf filter;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float x = t / seconds;
    if (i % 32 == 0) {
      // Cutoff and level both follow the square of the progress, so most of the rise comes late:
      // halfway through, the cutoff is only 1550 Hz.
      filter.Set(300.0f + 5000.0f * x * x, 2.0f);
    }
    filter.Run(noise.Next());
    out[i] = filter.band * x * x * 0.5f;
  }
  return out;
}

Mixer::Mixer(std::size_t frames, float delaySeconds)
    : frames_(frames), delayFrames_(Frames(delaySeconds)), dryL_(frames, 0.0f), dryR_(frames, 0.0f),
      reverb_(frames, 0.0f), delayL_(frames, 0.0f), delayR_(frames, 0.0f) {}

void Mixer::Add(float seconds, const Mono& note, float gain, float pan, float reverb, float delay) {
  const std::size_t start = Frames(seconds);
  // Maps pan to an angle from 0 to a quarter turn. The centre gives both sides 0.707, so the
  // summed power is the same at any pan.
  const float angle = (pan + 1.0f) * 0.25f * kPi;
  const float left = gain * std::cos(angle);
  const float right = gain * std::sin(angle);
  // Whatever runs past the end of the mix is dropped, and a note starting after the end adds
  // nothing.
  for (std::size_t i = 0; i < note.size() && start + i < frames_; ++i) {
    const float s = note[i];
    dryL_[start + i] += s * left;
    dryR_[start + i] += s * right;
    // The reverb send is mono and ignores pan; the delay sends keep it.
    reverb_[start + i] += s * gain * reverb;
    delayL_[start + i] += s * left * delay;
    delayR_[start + i] += s * right * delay;
  }
}

std::vector<float> Mixer::Finish() {
  // Ping-pong delay: each echo crosses to the other side and is darker than the last.
  {
    std::vector<float> echoL(frames_, 0.0f);
    std::vector<float> echoR(frames_, 0.0f);
    float toneL = 0.0f;
    float toneR = 0.0f;
    // Starting one delay in keeps j from going below zero. The echoes read at j were written in
    // earlier passes.
    for (std::size_t i = delayFrames_; i < frames_; ++i) {
      const std::size_t j = i - delayFrames_;
      const float inL = delayL_[j] + 0.45f * echoR[j];
      const float inR = delayR_[j] + 0.45f * echoL[j];
      toneL += 0.45f * (inL - toneL);
      toneR += 0.45f * (inR - toneR);
      echoL[i] = toneR;
      echoR[i] = toneL;
    }
    for (std::size_t i = 0; i < frames_; ++i) {
      dryL_[i] += 0.6f * echoL[i];
      dryR_[i] += 0.6f * echoR[i];
      reverb_[i] += 0.3f * (echoL[i] + echoR[i]);
    }
  }
  // Reverb: eight damped combs and four allpasses per side, the right side's lines a little
  // longer, after a short pre-delay.
  const std::array<std::size_t, 8> combs = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const std::array<std::size_t, 4> allpasses = {556, 441, 341, 225};
  const std::size_t preDelay = Frames(0.02f);
  std::vector<float> wetL(frames_, 0.0f);
  std::vector<float> wetR(frames_, 0.0f);
  for (int side = 0; side < 2; ++side) {
    // The right side's longer lines make the two tails differ, although both are fed from the same
    // mono send.
    const std::size_t spread = side == 0 ? 0 : 23;
    std::vector<float>& wet = side == 0 ? wetL : wetR;
    for (const std::size_t length : combs) {
      std::vector<float> line(length + spread, 0.0f);
      float filter = 0.0f;
      std::size_t at = 0;
      for (std::size_t i = 0; i < frames_; ++i) {
        const float input = i >= preDelay ? reverb_[i - preDelay] : 0.0f;
        const float output = line[at];
        filter = output * 0.72f + filter * 0.28f;
        // The loop gain of 0.86 is below 1, so the tail dies away. A steady input builds up by 1 /
        // (1 - 0.86), about 7 times, in each of eight combs, which the small input factor offsets
        // to about 0.86 in total.
        line[at] = input * 0.015f + filter * 0.86f;
        at = at + 1 == line.size() ? 0 : at + 1;
        wet[i] += output;
      }
    }
    // These run one after another and rewrite wet in place, so they must come after all the combs
    // have added into it.
    for (const std::size_t length : allpasses) {
      std::vector<float> line(length + spread, 0.0f);
      std::size_t at = 0;
      for (std::size_t i = 0; i < frames_; ++i) {
        const float delayed = line[at];
        const float input = wet[i];
        line[at] = input + delayed * 0.5f;
        wet[i] = delayed - input;
        at = at + 1 == line.size() ? 0 : at + 1;
      }
    }
  }
  std::vector<float> out(frames_ * 2);
  for (std::size_t i = 0; i < frames_; ++i) {
    // The sum is not limited, so samples can go beyond 1.
    out[2 * i] = dryL_[i] + wetL[i];
    out[2 * i + 1] = dryR_[i] + wetR[i];
  }
  return out;
}

}  // namespace content::synth
