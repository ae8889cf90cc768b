/*
 * Moves a Show to a chosen frame by replaying it, with checkpoints of its carried state to shorten
 * the way. That state lives in the Show, which other replays may move too, while next_ only
 * records which frame it stands before; the two must change together. SkipTo restores a
 * checkpoint, advances the state alone through AdvanceOnly, then runs the last frames whole
 * through Step.
 */
#include "replay.h"

#include <algorithm>
#include <cmath>

#include "d3d9_host.h"

namespace show {

long long FrameClock::Nearest(double t) const { return std::llround(t * fps); }

long long FrameClock::Last(double end) const {
  // Starts a little early and steps up, because rounding to single precision can put a frame on
  // either side of the end. At 30 fps and 2.0 s it starts at 58 and stops at 60.
  long long n = std::max(0LL, static_cast<long long>(std::floor(end * fps)) - 2);
  while (static_cast<double>(TimeOf(n)) < end) {
    ++n;
  }
  return n;
}

Replay::Replay(Show& show, FrameClock clock, Mode mode)
    : show_(show),
      clock_(clock),
      mode_(mode),
      checkpointFrames_(std::max(1LL, std::llround(kCheckpointSeconds * clock.fps))) {
  // Frame 0 is stored first, so front() and back() are valid from here on.
  checkpoints_.push_back(show_.initialCarried());
  Restart();
}

void Replay::Restart() {
  show_.RestoreCarried(checkpoints_.front());
  next_ = 0;
}

// Carried state only, frames [next, to), taking the checkpoints passed on the way.
void Replay::AdvanceOnly(long long to) {
  for (; next_ < to; ++next_) {
    if (next_ % checkpointFrames_ == 0) {
      const auto index = static_cast<std::size_t>(next_ / checkpointFrames_);
      // Adds just the next missing checkpoint, so frames run again store nothing twice and the
      // index stays equal to frame / checkpointFrames_.
      if (index == checkpoints_.size()) {
        CarriedState state = show_.SaveCarried();
        // Outside the Fish scene the water stays as it is: one copy serves.
        if (state.SameFishWater(checkpoints_.back())) {
          state.fishWaterNormals = checkpoints_.back().fishWaterNormals;
        }
        checkpoints_.push_back(std::move(state));
      }
    }
    show_.AdvanceCarried(clock_.TimeOf(next_));
  }
}

void Replay::SkipTo(long long frame, const FrameHook& hook) {
  if (frame < next_) {
    Restart();
  }
  if (mode_ == Mode::Seek) {
    const long long wholeFrom = std::max(next_, frame - kWarmUpFrames);
    // A checkpoint past next (and not past the frames that run whole) saves the way there.
    const long long known = static_cast<long long>(checkpoints_.size()) - 1;
    const long long usable = std::min(known, wholeFrom / checkpointFrames_);
    // Jumps forward only. At 60 fps, going from 0 to 600 with enough checkpoints restores frame
    // 570, advances to 597 and runs 597 to 599 whole.
    if (usable * checkpointFrames_ > next_) {
      show_.RestoreCarried(checkpoints_[static_cast<std::size_t>(usable)]);
      next_ = usable * checkpointFrames_;
    }
    AdvanceOnly(wholeFrom);
  }
  if (next_ < frame) {
    d3d9::SetDrawSkipping(shell::device, true);
    while (next_ < frame) {
      Step(hook);
    }
    // Drawing is left on, whatever the setting was before the skip.
    d3d9::SetDrawSkipping(shell::device, false);
  }
}

void Replay::Step(const FrameHook& hook) {
  const float t = clock_.TimeOf(next_);
  if (hook) {
    hook(next_, t);
  }
  show_.DrawFrame(t);
  ++next_;
}

std::size_t Replay::PrepareCheckpoints(long long lastFrame) {
  Restart();
  AdvanceOnly(lastFrame + 1);
  Restart();
  return checkpoints_.size();
}

bool Replay::PrepareSomeCheckpoints(long long lastFrame, long long frames) {
  if (preparedUpTo_ > lastFrame) {
    return true;
  }
  const CarriedState live = show_.SaveCarried();
  const long long liveNext = next_;
  // From the newest checkpoint when seeks have taken it beyond where the last call stopped.
  const long long newest = static_cast<long long>(checkpoints_.size() - 1) * checkpointFrames_;
  // The first call comes this way, as both sides are 0, so preparing_ is not restored before it
  // has been filled.
  if (newest >= preparedUpTo_) {
    show_.RestoreCarried(checkpoints_.back());
    next_ = newest;
  } else {
    show_.RestoreCarried(preparing_);
    next_ = preparedUpTo_;
  }
  AdvanceOnly(std::min(lastFrame + 1, next_ + frames));
  preparedUpTo_ = next_;
  preparing_ = show_.SaveCarried();
  show_.RestoreCarried(live);
  next_ = liveNext;
  return preparedUpTo_ > lastFrame;
}

}  // namespace show
