// The frame loop of the demo and its keys: each frame at the music clock's time until the
// show ends (or, looping, from the start again), Escape, the closed window or Ctrl-C; and for
// people who study or show the demo, pause, seeking, a frame at a time, full screen and a
// saved picture. With no key pressed and no loop, it runs exactly the demo's loop: Escape is
// checked, the clock read, the spectrum taken, the frame drawn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "replay.h"
#include "show.h"

namespace show {

// The music the loop is timed by, and what it can do with it. MusicTransport() drives
// shell::Music; tests give clocks of their own.
struct Transport {
  std::function<float()> time;                  // the position, in seconds
  std::function<void(float* spectrum)> spectrum; // fills shell::Spectrum's 512 entries
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void(double seconds)> setTime;
};
Transport MusicTransport();

struct PlayerOptions {
  bool loop = false;              // start again at 0 after the show's end instead of ending
  std::string screenshotDir = ".";  // where F12 saves its pictures
  int pausedSleepMs = 10;         // the loop's rest between checks while paused
  bool timeFrames = false;        // keep the time between drawn frames (LoopResult)
};

struct LoopResult {
  int frames = 0;          // frames drawn and presented by the loop (seeks not counted)
  float lastTime = 0.0f;   // the time of the last frame drawn, 0 if none
  int loops = 0;           // times the show started again from 0
  // With PlayerOptions::timeFrames: milliseconds from each drawn frame to the next, and the
  // wall time of the loop in seconds.
  std::vector<float> frameIntervalsMs;
  double seconds = 0.0;
};

// "N frames in S s: F per second; between frames median, 99th percentile and worst in ms".
std::string FrameStatistics(const LoopResult& result);

class Player {
 public:
  Player(Show& show, Transport transport, PlayerOptions options);

  // Moves the show and the music to the frame of the 60 frames-per-second clock nearest to
  // `seconds` (0 to the end of the show) and draws it: the same picture as a capture's frame
  // there. Pausing stays as it was.
  void SeekTo(double seconds);
  // Takes every checkpoint of the replay now (the whole show, carried state only), so that no
  // later seek has to. Without it, Run takes them a few frames at a time as it plays.
  void PrepareSeeking();
  // Runs frames until Escape is down or was pressed, or (without loop) a frame's time
  // reached the end of the show. Key messages are handled before each frame.
  LoopResult Run();

  // One key press (as its key message gives it).
  void OnKey(int virtualKey, bool altDown);

  bool paused() const { return paused_; }
  float shownTime() const { return shown_; }
  double lastSeekSeconds() const { return lastSeekSeconds_; }
  const std::string& lastScreenshot() const { return lastScreenshot_; }

 private:
  // Takes a few more seek checkpoints (`frames` frames of carried state), until all are taken.
  void PrepareSomeSeeking(long long frames);
  void TogglePause();
  void StepFrame();
  void Wrap();
  void SaveScreenshot();
  // The target of Page Up / Page Down from the shown time.
  double PreviousSection() const;
  double NextSection() const;

  Show& show_;
  Transport transport_;
  PlayerOptions options_;
  Replay replay_;
  bool paused_ = false;
  float shown_ = 0.0f;    // the time of the frame on screen
  bool onGrid_ = false;   // the frame on screen is replay_.next() - 1 of the replay's clock
  double lastSeekSeconds_ = 0.0;
  bool seekingPrepared_ = false;
  std::string lastScreenshot_;
  LoopResult result_;
};

}  // namespace show
