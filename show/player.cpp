/*
 * Runs the show on the transport's clock and turns key messages into pauses, seeks, single steps
 * and saved pictures. Run empties the message queue, then either holds the picture while paused or
 * reads the time, takes the spectrum and draws. Seeks go through the replay, which rebuilds the
 * show's carried state on its own 60 frames-per-second clock, and then move the music to the frame
 * reached. shown_ holds the time of the picture on screen; onGrid_ tells whether the replay drew
 * it, which decides how StepFrame goes on.
 */
#include "player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "d3d9_host.h"
#include "music.h"
#include "png_writer.h"
#include "schedule.h"
#include "windows.h"

namespace show {
namespace {

constexpr double kSeekStep = 5.0;
// Frames of carried state advanced towards the seek checkpoints after each shown frame, and in
// each rest while paused (about 0.1 ms a frame here): all are taken within the first 9 s of
// playing, so that seeks after that take at most one checkpoint interval.
constexpr long long kPrepareFramesPlaying = 16;
constexpr long long kPrepareFramesPaused = 64;
// Page Up within this many seconds of a section's start goes to the section before it.
constexpr double kSectionGrace = 1.0;

// Only differences between two calls have a meaning; the steady clock does not jump when the
// system time is set.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Transport MusicTransport() {
  Transport transport;
  transport.time = shell::Music::GetTime;
  transport.spectrum = shell::Music::UpdateSpectrum;
  transport.pause = [] { shell::Music::Pause(); };
  transport.resume = [] { shell::Music::Resume(); };
  transport.setTime = shell::Music::SetTime;
  return transport;
}

// The show is held by reference, here and by the replay, so it must outlive the player.
Player::Player(Show& show, Transport transport, PlayerOptions options)
    : show_(show), transport_(std::move(transport)), options_(std::move(options)),
      replay_(show, FrameClock{60.0}, Replay::Mode::Seek) {}

void Player::SeekTo(double seconds) {
  const double started = Seconds();
  // Callers need not check their targets: Left at 3 s asks for -2 and gets 0.
  const double clamped = std::clamp(seconds, 0.0, shell::kShowEnd);
  const long long frame = replay_.clock().Nearest(clamped);
  // The frames on screen so far ran on the music clock, not on the replay's: start over.
  replay_.Restart();
  replay_.SkipTo(frame, [this](long long, float) { transport_.spectrum(shell::Spectrum); });
  const float t = replay_.clock().TimeOf(frame);
  // The music moves before the spectrum is taken, so that the frame is drawn with the spectrum of
  // its own time.
  transport_.setTime(t);
  transport_.spectrum(shell::Spectrum);
  replay_.Step({});
  shown_ = t;
  onGrid_ = true;
  lastSeekSeconds_ = Seconds() - started;
}

void Player::PrepareSeeking() {
  replay_.PrepareCheckpoints(replay_.clock().Last(shell::kShowEnd));
  seekingPrepared_ = true;
}

void Player::PrepareSomeSeeking(long long frames) {
  if (!seekingPrepared_) {
    seekingPrepared_ = replay_.PrepareSomeCheckpoints(replay_.clock().Last(shell::kShowEnd), frames);
  }
}

void Player::TogglePause() {
  paused_ = !paused_;
  if (paused_) {
    transport_.pause();
    // The music stops where the picture is.
    transport_.setTime(shown_);
  } else {
    // No setTime is needed: pausing, seeking and stepping each leave the music at shown_.
    transport_.resume();
  }
}

void Player::StepFrame() {
  if (!paused_) {
    return;
  }
  // After a seek the replay's next frame follows the picture exactly, carried state included, so
  // repeated steps stay on its frames.
  if (onGrid_) {
    const float t = replay_.clock().TimeOf(replay_.next());
    transport_.setTime(t);
    transport_.spectrum(shell::Spectrum);
    replay_.Step({});
    shown_ = t;
  } else {
    // A frame drawn on the music clock lies between the replay's frames, so the step goes by time:
    // from 10.0 s to about 10.0167 s. onGrid_ stays false, and further steps do the same.
    const auto t = static_cast<float>(static_cast<double>(shown_) + 1.0 / replay_.clock().fps);
    transport_.setTime(t);
    transport_.spectrum(shell::Spectrum);
    show_.DrawFrame(t);
    shown_ = t;
  }
}

double Player::PreviousSection() const {
  const auto now = static_cast<double>(shown_);
  const auto* begin = std::begin(shell::kSectionStarts);
  const auto* end = std::end(shell::kSectionStarts);
  // The section shown: the last one that starts at or before now.
  const auto* current = std::upper_bound(begin, end, static_cast<float>(now)) - 1;
  if (current < begin) {
    return 0.0;
  }
  // At 58.0 s, 0.4 s into the section from 57.6, this goes on to 38.4; at 60.0 s it returns to
  // 57.6. The first section has none before it and goes to its own start.
  if (now - static_cast<double>(*current) > kSectionGrace || current == begin) {
    return static_cast<double>(*current);
  }
  return static_cast<double>(*(current - 1));
}

double Player::NextSection() const {
  const auto* end = std::end(shell::kSectionStarts);
  // Looks for a start strictly later than the picture, so at exactly 38.4 s the target is 57.6.
  // The last section has no next one, and the shown time itself is returned.
  const auto* next = std::upper_bound(std::begin(shell::kSectionStarts), end, shown_);
  return next != end ? static_cast<double>(*next) : static_cast<double>(shown_);
}

void Player::SaveScreenshot() {
  d3d9::BackBufferImage image;
  if (d3d9::ReadBackBuffer(shell::device, &image) != D3D_OK) {
    std::fprintf(stderr, "quil: the picture cannot be read back; nothing saved\n");
    return;
  }
  namespace fs = std::filesystem;
  char name[64];
  std::snprintf(name, sizeof name, "quil-%.3f", static_cast<double>(shown_));
  fs::path path = fs::path(options_.screenshotDir) / (std::string(name) + ".png");
  std::error_code ec;
  // The first picture at 38.4 s is quil-38.400.png, the second quil-38.400-2.png, so nothing is
  // overwritten. If the check itself fails, exists gives false; the loop ends and writing reports
  // the trouble.
  for (int n = 2; fs::exists(path, ec); ++n) {
    path = fs::path(options_.screenshotDir) / (std::string(name) + "-" + std::to_string(n) + ".png");
  }
  std::string error;
  if (!base::WritePngRgb(path.string(), image.width, image.height, image.pixels, &error)) {
    std::fprintf(stderr, "quil: %s\n", error.c_str());
    return;
  }
  lastScreenshot_ = path.string();
  std::fprintf(stderr, "quil: saved %s\n", lastScreenshot_.c_str());
}

void Player::OnKey(int virtualKey, bool altDown) {
  switch (virtualKey) {
    case VK_SPACE:
      TogglePause();
      break;
    case VK_LEFT:
      SeekTo(static_cast<double>(shown_) - kSeekStep);
      break;
    case VK_RIGHT:
      SeekTo(static_cast<double>(shown_) + kSeekStep);
      break;
    case VK_PRIOR:
      SeekTo(PreviousSection());
      break;
    case VK_NEXT:
      SeekTo(NextSection());
      break;
    case VK_HOME:
      SeekTo(0.0);
      break;
    case VK_OEM_PERIOD:
      StepFrame();
      break;
    case VK_F11:
      show_.display().SetFullScreen(!show_.display().IsFullScreen());
      break;
    case VK_RETURN:
      if (altDown) {
        show_.display().SetFullScreen(!show_.display().IsFullScreen());
      }
      break;
    case VK_F12:
      SaveScreenshot();
      break;
    default:
      break;
  }
}

// Without the restart the second round would begin with the state carried over from the end of the
// first. The music goes back to 0 with it, and the next frame reads its time from there.
void Player::Wrap() {
  replay_.Restart();
  onGrid_ = false;
  transport_.setTime(0.0);
  ++result_.loops;
}

std::string FrameStatistics(const LoopResult& result) {
  // A copy, because sorting would lose the order in which the frames came.
  std::vector<float> intervals = result.frameIntervalsMs;
  if (intervals.empty() || result.seconds <= 0.0) {
    return "no frames drawn";
  }
  std::sort(intervals.begin(), intervals.end());
  // Picks the entry at that fraction of the sorted list: of 200 intervals, 0.5 takes index 100 and
  // 0.99 index 198. The minimum keeps the index inside the list.
  auto at = [&intervals](double fraction) {
    return intervals[std::min(intervals.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(intervals.size())))];
  };
  char text[200];
  std::snprintf(text, sizeof text,
                "%d frames in %.1f s: %.1f per second; between frames median %.2f ms, 99th percentile %.2f ms, "
                "worst %.2f ms",
                result.frames, result.seconds, static_cast<double>(result.frames) / result.seconds,
                static_cast<double>(at(0.5)), static_cast<double>(at(0.99)), static_cast<double>(intervals.back()));
  return text;
}

LoopResult Player::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  // Room taken beforehand, so that the list does not grow, and disturb the timing, within the
  // first 16384 intervals.
  if (options_.timeFrames) {
    result_.frameIntervalsMs.reserve(16384);
  }
  bool ended = false;
  while (GetAsyncKeyState(VK_ESCAPE) == 0 && !ended) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      // Keys pressed with Alt held arrive as WM_SYSKEYDOWN; without it Alt+Return would never
      // reach OnKey.
      if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
        OnKey(static_cast<int>(message.wParam), (message.lParam & KF_ALTDOWN_BIT) != 0);
      }
    }
    // Nothing is drawn or counted here, and the music clock is not read. Going back to the loop's
    // head keeps Escape and the keys working during a pause.
    if (paused_) {
      // The picture holds: the back buffer is shown again (the window may have changed).
      shell::device->Present(nullptr, nullptr, nullptr, nullptr);
      PrepareSomeSeeking(kPrepareFramesPaused);
      if (options_.pausedSleepMs > 0) {
        Sleep(static_cast<DWORD>(options_.pausedSleepMs));
      }
      continue;
    }
    const float t = transport_.time();
    transport_.spectrum(shell::Spectrum);
    show_.DrawFrame(t);
    shown_ = t;
    // This frame ran at the music's time, so the replay no longer stands just behind the picture.
    onGrid_ = false;
    PrepareSomeSeeking(kPrepareFramesPlaying);
    ++result_.frames;
    result_.lastTime = t;
    if (options_.timeFrames) {
      const Clock::time_point now = Clock::now();
      // The first frame has none before it: 100 frames give 99 intervals.
      if (result_.frames > 1) {
        result_.frameIntervalsMs.push_back(std::chrono::duration<float, std::milli>(now - last).count());
      }
      last = now;
      result_.seconds = std::chrono::duration<double>(now - start).count();
    }
    // Tested after drawing, so the frame that reaches 133.9 s is still shown and counted.
    if (static_cast<double>(t) >= shell::kShowEnd) {
      if (options_.loop) {
        Wrap();
      } else {
        ended = true;
      }
    }
  }
  return result_;
}

}  // namespace show
