// A video being encoded by the ffmpeg program: frames go to its standard input raw, the music
// to a second pipe, each written by a thread of its own so rendering and encoding overlap.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture {

class VideoEncoder {
 public:
  VideoEncoder() = default;
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  // Finishes the encoding if Finish was not called (the file then holds what was sent).
  ~VideoEncoder();

  // Starts ffmpeg writing `path`. `audio` is 44100 Hz stereo interleaved float, exactly as
  // long as the frames that will be sent. False with *error set if ffmpeg cannot be started.
  bool Start(const std::string& path, double fps, int width, int height, std::vector<float> audio,
             std::string* error);

  // Queues one frame of width x height 0xAARRGGBB pixels, row 0 at the top; waits while the
  // encoder is several frames behind. False once ffmpeg has stopped taking frames.
  bool AddFrame(const std::vector<std::uint32_t>& pixels);

  // Ends both inputs and waits for ffmpeg. False with *error set if it failed.
  bool Finish(std::string* error);

  double waitSeconds() const { return waitSeconds_; }    // AddFrame's waits for the encoder
  double writeSeconds() const { return writeSeconds_; }  // time the encoder took to take frames

 private:
  void WriteVideo();
  void WriteAudio();

  pid_t pid_ = -1;
  int videoFd_ = -1;
  int audioFd_ = -1;
  std::vector<float> audio_;
  std::thread videoThread_;
  std::thread audioThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint32_t>> queue_;
  bool closing_ = false;
  bool failed_ = false;
  double waitSeconds_ = 0.0;
  double writeSeconds_ = 0.0;
};

}  // namespace capture
