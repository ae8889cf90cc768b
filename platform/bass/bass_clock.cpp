// The music clock: the time source and the position of a stream.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "bass_internal.h"

namespace bass {
namespace {

std::mutex timeSourceMutex;
TimeSource timeSource;  // empty: the steady clock

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void SetTimeSource(TimeSource source) {
  const std::lock_guard lock(timeSourceMutex);
  timeSource = std::move(source);
}

double Now() {
  // The source runs with the lock held, so it must not call Now or SetTimeSource itself.
  const std::lock_guard lock(timeSourceMutex);
  return timeSource ? timeSource() : SteadySeconds();
}

void StreamClock::Play(double now) {
  if (playing_) {
    return;
  }
  // Read before playing_ is set: a paused clock ignores elapsed time, so the pause is not counted
  // as played.
  anchorFrame_ = static_cast<double>(Position(now));
  anchorTime_ = now;
  ceiling_ = std::numeric_limits<double>::infinity();
  playing_ = true;
}

void StreamClock::Pause(double now) {
  if (!playing_) {
    return;
  }
  // Here playing_ must still be true, so that the time since the last anchor is included in the
  // frozen position.
  anchorFrame_ = static_cast<double>(Position(now));
  anchorTime_ = now;
  ceiling_ = std::numeric_limits<double>::infinity();
  playing_ = false;
}

void StreamClock::Seek(std::uint64_t frame, double now) {
  frame = std::min(frame, length_);
  anchorFrame_ = static_cast<double>(frame);
  anchorTime_ = now;
  ceiling_ = std::numeric_limits<double>::infinity();
  // Resetting the floor is what lets a seek go backwards; otherwise Position would keep returning
  // the older, higher frame.
  floor_ = frame;
}

// Re-anchors the clock to the frame being heard and stops it from running past what has been
// written. The floor stays, so an audible frame behind the last reported position makes the clock
// wait rather than step back.
void StreamClock::Sync(double audibleFrame, std::uint64_t writtenFrame, double now) {
  anchorFrame_ = audibleFrame;
  anchorTime_ = now;
  ceiling_ = static_cast<double>(writtenFrame);
}

std::uint64_t StreamClock::Position(double now) {
  double frame = anchorFrame_;
  if (playing_) {
    // One second after the anchor adds kRate frames, unless the ceiling is lower.
    frame = std::min(anchorFrame_ + (now - anchorTime_) * kRate, ceiling_);
  }
  // 2^53 frames (6500 years) bounds an endless clock so the conversion below stays exact.
  const double last = length_ == kEndless ? 9007199254740992.0 : static_cast<double>(length_);
  frame = frame > 0.0 ? std::min(frame, last) : 0.0;  // also maps NaN to 0
  floor_ = std::max(floor_, static_cast<std::uint64_t>(frame));
  return floor_;
}

}  // namespace bass
