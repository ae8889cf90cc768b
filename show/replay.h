// The one replay of the show on a fixed frame-rate clock: frame n is at n / fps seconds (in
// single precision, as the frame loop sees it). A replay brings the show to any frame with
// exactly the state that running every frame from 0 gives it, drawing skipped, so that the
// frame drawn next is the picture a capture of that frame shows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "show.h"

namespace show {

// The clock of replays and captures.
struct FrameClock {
  double fps = 60.0;

  // The time of frame n, as the frame loop sees it (single precision).
  float TimeOf(long long n) const { return static_cast<float>(static_cast<double>(n) / fps); }
  // The frame whose time n / fps is nearest to t.
  long long Nearest(double t) const;
  // The last frame of a show that ends at `end` seconds: as in the demo's frame loop, the
  // first frame whose time reaches `end` is still drawn, and it is the last.
  long long Last(double end) const;
};

// Called before each frame that runs through its scene's Render: the frame index and its
// time. Sets what the frame reads besides the scenes (the spectrum).
using FrameHook = std::function<void(long long frame, float t)>;

class Replay {
 public:
  enum class Mode {
    // Every skipped frame runs through its scene's Render with drawing skipped: the
    // reference, what a capture does.
    EveryFrame,
    // Skipped frames only advance what the scenes carry, from the nearest checkpoint; the
    // last few run whole so that the device state they leave is a real run's.
    Seek,
  };

  // Frames that run whole before the target frame when seeking: every frame sets all the
  // device state it draws with but what the frame before it leaves.
  static constexpr int kWarmUpFrames = 3;
  // Seconds between checkpoints of the carried state.
  static constexpr double kCheckpointSeconds = 0.5;

  // Starts at frame 0, from the show's state as loaded (whatever frames ran since).
  Replay(Show& show, FrameClock clock, Mode mode);

  // The next frame to run.
  long long next() const { return next_; }
  const FrameClock& clock() const { return clock_; }
  std::size_t checkpointCount() const { return checkpoints_.size(); }

  // Back to frame 0: the carried state as loaded.
  void Restart();
  // Runs frames [next, frame) with drawing skipped (restarting first when frame < next), so
  // that `frame` is next. `hook` precedes every frame that runs whole.
  void SkipTo(long long frame, const FrameHook& hook);
  // Runs frame next through DrawFrame (drawing as the device is set) after `hook`, and moves
  // on to the following frame.
  void Step(const FrameHook& hook);
  // Seek mode: runs the whole show once, carried state only, taking every checkpoint, so
  // that later seeks need at most kCheckpointSeconds of carried-state frames. Leaves next at
  // 0 and returns the checkpoints taken.
  std::size_t PrepareCheckpoints(long long lastFrame);
  // Seek mode: the same checkpoints a little at a time, at most `frames` frames of carried
  // state a call, so that a player can take them between the frames it shows. The show's
  // carried state and next are as before the call. True once every checkpoint up to
  // lastFrame is taken.
  bool PrepareSomeCheckpoints(long long lastFrame, long long frames);

 private:
  void AdvanceOnly(long long to);

  Show& show_;
  FrameClock clock_;
  Mode mode_;
  long long next_ = 0;
  long long checkpointFrames_;
  // checkpoints_[i]: the carried state before frame i x checkpointFrames_; [0] is frame 0.
  std::vector<CarriedState> checkpoints_;
  // Where PrepareSomeCheckpoints stopped: the frame it runs next and the state before it.
  long long preparedUpTo_ = 0;
  CarriedState preparing_;
};

}  // namespace show
