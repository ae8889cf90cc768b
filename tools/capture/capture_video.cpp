#include "capture_video.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture_options.h"

extern char** environ;

namespace capture {
namespace {

// Frames queued ahead of the encoder: enough to ride out its uneven pace.
constexpr std::size_t kQueuedFrames = 4;
// ffmpeg reads the music from this descriptor.
constexpr int kAudioFd = 3;
// The largest pipe that a process may ask for without privileges (Linux's default limit).
constexpr int kPipeBytes = 1 << 20;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes all of `size` bytes; false when the reader has gone (EPIPE) or another error.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A pipe whose ends are close-on-exec and above the descriptors that the child is given.
bool MakePipe(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  return ends[0] >= 0 && ends[1] >= 0;
}

}  // namespace

VideoEncoder::~VideoEncoder() {
  std::string ignored;
  Finish(&ignored);
}

bool VideoEncoder::Start(const std::string& path, double fps, int width, int height, std::vector<float> audio,
                         std::string* error) {
  int video[2];
  int sound[2];
  if (!MakePipe(video) || !MakePipe(sound)) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  // A frame is 1.9 MB: a larger pipe moves it in fewer, larger steps. Best effort.
  ::fcntl(video[1], F_SETPIPE_SZ, kPipeBytes);
  const std::vector<std::string> arguments = FfmpegArguments(path, fps, width, height, kAudioFd);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, video[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, sound[0], kAudioFd);
  // A process group of its own: Ctrl-C at the terminal reaches only this program, which
  // then ends the video properly by closing ffmpeg's input.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int status = ::posix_spawnp(&pid_, "ffmpeg", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(video[0]);
  ::close(sound[0]);
  if (status != 0) {
    ::close(video[1]);
    ::close(sound[1]);
    pid_ = -1;
    *error = std::string("cannot run ffmpeg: ") + std::strerror(status) +
             (status == ENOENT ? " (install the ffmpeg package)" : "");
    return false;
  }
  videoFd_ = video[1];
  audioFd_ = sound[1];
  audio_ = std::move(audio);
  videoThread_ = std::thread(&VideoEncoder::WriteVideo, this);
  audioThread_ = std::thread(&VideoEncoder::WriteAudio, this);
  return true;
}

bool VideoEncoder::AddFrame(const std::vector<std::uint32_t>& pixels) {
  const double start = Seconds();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueuedFrames || failed_; });
  waitSeconds_ += Seconds() - start;
  if (failed_ || pid_ < 0) {
    return false;
  }
  queue_.push_back(pixels);
  changed_.notify_all();
  return true;
}

void VideoEncoder::WriteVideo() {
  for (;;) {
    std::vector<std::uint32_t> frame;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) {
        break;
      }
      frame = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    const double start = Seconds();
    const bool written = WriteAll(videoFd_, frame.data(), frame.size() * sizeof(std::uint32_t));
    const std::lock_guard lock(mutex_);
    writeSeconds_ += Seconds() - start;
    if (!written) {
      failed_ = true;
      queue_.clear();
      changed_.notify_all();
      break;
    }
  }
  ::close(videoFd_);
  videoFd_ = -1;
}

void VideoEncoder::WriteAudio() {
  WriteAll(audioFd_, audio_.data(), audio_.size() * sizeof(float));
  ::close(audioFd_);
  audioFd_ = -1;
}

bool VideoEncoder::Finish(std::string* error) {
  if (pid_ < 0) {
    return true;
  }
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  videoThread_.join();
  audioThread_.join();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !failed_) {
    return true;
  }
  *error = WIFEXITED(status) ? "ffmpeg failed with exit code " + std::to_string(WEXITSTATUS(status))
                             : "ffmpeg ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace capture
