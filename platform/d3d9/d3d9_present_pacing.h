// Presents at most once per display refresh, for a window whose buffer the window system shows
// as soon as it is updated (no vertical sync to wait for): the default presentation interval
// of a swap chain, which otherwise only a GPU's swap gives.
#pragma once

#include <chrono>

namespace d3d9 {

class PresentPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // refreshHz: the display's refresh rate; 0 (unknown) paces at 60.
  explicit PresentPacer(int refreshHz)
      : period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            1.0 / (refreshHz > 0 ? refreshHz : 60)))) {}

  // When the frame ready at `now` is shown: one refresh after the last one shown, or `now` for
  // the first frame and for a late one (which starts the beat again rather than hurrying the
  // frames after it out to catch up).
  Clock::time_point Next(Clock::time_point now) {
    next_ = started_ && next_ + period_ > now ? next_ + period_ : now;
    started_ = true;
    return next_;
  }

  Clock::duration Period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::time_point next_{};
  bool started_ = false;
};

}  // namespace d3d9
