// Loading music: a whole MP3 file decoded with libmpg123 at load, then converted to the output
// format. The file is read into memory first and decoded from there, so a file and a byte
// buffer take the same path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include <mpg123.h>

#include "bass_internal.h"

namespace bass {
namespace {

// Bounds that keep a hostile or mistaken file from exhausting memory: an hour of music decodes
// to 1.3 GB of samples at kRate.
constexpr std::size_t kMaxFileBytes = 256u << 20;
constexpr long kMaxSeconds = 3600;

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

mpg123_ssize_t ReadInput(void* handle, void* buffer, std::size_t bytes) {
  auto* input = static_cast<MemoryInput*>(handle);
  const std::size_t count = std::min(bytes, input->size - input->position);
  std::memcpy(buffer, input->data + input->position, count);
  input->position += count;
  return static_cast<mpg123_ssize_t>(count);
}

off_t SeekInput(void* handle, off_t offset, int whence) {
  auto* input = static_cast<MemoryInput*>(handle);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = static_cast<off_t>(input->position);
  } else if (whence == SEEK_END) {
    base = static_cast<off_t>(input->size);
  } else if (whence != SEEK_SET) {
    return -1;
  }
  const off_t target = base + offset;
  if (target < 0 || static_cast<std::size_t>(target) > input->size) {
    return -1;
  }
  input->position = static_cast<std::size_t>(target);
  return target;
}

struct HandleCloser {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};

// The size in bytes of the MPEG audio frame whose 4-byte header starts at `header`, or 0 when
// the bytes are not a valid header (sync, version, layer, bit rate, sample rate).
std::size_t FrameBytes(const std::uint8_t* header) {
  if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) {
    return 0;
  }
  const int version = (header[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  const int layer = 4 - ((header[1] >> 1) & 3);  // 4 is reserved
  const int bitrateIndex = header[2] >> 4;
  const int rateIndex = (header[2] >> 2) & 3;
  const int padding = (header[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return 0;  // free-format frames have no size in their header: not checked
  }
  static constexpr std::array<std::array<int, 15>, 5> kKbps{{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2/2.5, layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2/2.5, II and III
  }};
  static constexpr std::array<int, 3> kMpeg1Rates{44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const std::size_t table = mpeg1 ? static_cast<std::size_t>(layer - 1) : (layer == 1 ? 3u : 4u);
  const long bitrate = 1000L * kKbps[table][static_cast<std::size_t>(bitrateIndex)];
  const long rate = kMpeg1Rates[static_cast<std::size_t>(rateIndex)] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  long bytes = 0;
  if (layer == 1) {
    bytes = (12 * bitrate / rate + padding) * 4;
  } else if (layer == 3 && !mpeg1) {
    bytes = 72 * bitrate / rate + padding;
  } else {
    bytes = 144 * bitrate / rate + padding;
  }
  return static_cast<std::size_t>(bytes);
}

// Whether the data ends inside a frame: after the last frame that the decoder parsed, whose
// header starts at `lastFrame`, there is the header of another frame but not all of its bytes.
// Trailing tags (ID3v1, APE) are not frames and pass.
bool EndsInsideAFrame(const std::uint8_t* data, std::size_t size, std::size_t lastFrame) {
  if (lastFrame + 4 > size) {
    return false;
  }
  const std::size_t lastBytes = FrameBytes(data + lastFrame);
  if (lastBytes == 0) {
    return false;
  }
  const std::size_t next = lastFrame + lastBytes;
  if (next > size) {
    return true;
  }
  if (next + 4 > size) {
    return false;
  }
  const std::size_t nextBytes = FrameBytes(data + next);
  return nextBytes != 0 && next + nextBytes > size;
}

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

bool Decode(const std::uint8_t* bytes, std::size_t size, Pcm* pcm, std::string* error) {
  pcm->samples.clear();
  if (size == 0) {
    return Fail(error, "empty file");
  }
  if (size > kMaxFileBytes) {
    return Fail(error, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
  }
  int status = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleCloser> handle(mpg123_new(nullptr, &status));
  if (handle == nullptr) {
    return Fail(error, std::string("MP3 decoder: ") + mpg123_plain_strerror(status));
  }
  mpg123_handle* mh = handle.get();
  // Gapless: the encoder delay and padding that the file's LAME tag records are removed. A
  // change of stream format ends decoding instead of being stitched on.
  mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i) {
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  MemoryInput input{bytes, size};
  if (mpg123_replace_reader_handle(mh, ReadInput, SeekInput, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, &input) != MPG123_OK) {
    return Fail(error, std::string("MP3 decoder: ") + mpg123_strerror(mh));
  }
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
      (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32) {
    return Fail(error, "not an MP3 file (no MPEG audio frame found)");
  }
  // The LAME tag's sample count, when there is one; otherwise the length is only a guess.
  long encoderDelay = -1;
  double unused = 0.0;
  mpg123_getstate(mh, MPG123_ENC_DELAY, &encoderDelay, &unused);
  const off_t taggedFrames = encoderDelay >= 0 ? mpg123_length(mh) : -1;

  const auto maxSamples = static_cast<std::size_t>(kMaxSeconds * rate * channels);
  std::vector<float> decoded;
  // Room for the length the tag announces, unless the tag is implausible for the file's size
  // (no MP3 holds more than 64 samples a byte).
  if (taggedFrames > 0) {
    const std::size_t announced = static_cast<std::size_t>(taggedFrames) * static_cast<std::size_t>(channels);
    if (announced <= std::min(maxSamples, size * 64)) {
      decoded.reserve(announced);
    }
  }
  std::array<float, 16384> buffer;
  for (;;) {
    std::size_t done = 0;
    status = mpg123_read(mh, buffer.data(), sizeof buffer, &done);
    if (status == MPG123_NEW_FORMAT) {
      long newRate = 0;
      int newChannels = 0;
      mpg123_getformat(mh, &newRate, &newChannels, &encoding);
      if (newRate != rate || newChannels != channels) {
        return Fail(error, "damaged: the audio format changes inside the file");
      }
    }
    const std::size_t count = done / sizeof(float);
    if (decoded.size() + count > maxSamples) {
      return Fail(error, "longer than " + std::to_string(kMaxSeconds / 60) + " minutes");
    }
    decoded.insert(decoded.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    if (status == MPG123_DONE) {
      break;
    }
    if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
      return Fail(error, std::string("damaged: ") + mpg123_strerror(mh));
    }
  }
  const std::size_t frames = decoded.size() / static_cast<std::size_t>(channels);
  if (frames == 0) {
    return Fail(error, "damaged: no audio in the file");
  }
  // A file that stops short would stop the music clock before the show's end: refuse it.
  if (taggedFrames > 0 && static_cast<std::size_t>(taggedFrames) > frames) {
    return Fail(error, "truncated: " + std::to_string(frames) + " of the " + std::to_string(taggedFrames) +
                           " samples its header announces");
  }
  const off_t lastFrame = mpg123_framepos(mh);
  if (lastFrame >= 0 && EndsInsideAFrame(bytes, size, static_cast<std::size_t>(lastFrame))) {
    return Fail(error, "truncated: the file ends inside an MPEG audio frame");
  }
  if (rate == kRate && channels == 2) {
    pcm->samples = std::move(decoded);  // already the output format
  } else {
    pcm->samples = ToOutputFormat(decoded, rate, channels);
  }
  return true;
}

}  // namespace

bool DecodeMp3(const std::uint8_t* bytes, std::size_t size, Pcm* pcm, std::string* error) {
  try {
    return Decode(bytes, size, pcm, error);
  } catch (const std::bad_alloc&) {
    pcm->samples = {};
    return Fail(error, "out of memory while decoding");
  }
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(error, errno == ENOENT ? "no such file" : std::string("cannot open: ") + std::strerror(errno));
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(error, "not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
    ::close(fd);
    return Fail(error, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
  }
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::string reason = n < 0 ? std::strerror(errno) : "the file shrank while being read";
      ::close(fd);
      bytes->clear();
      return Fail(error, "cannot read: " + reason);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

bool DecodeMp3File(const std::string& path, Pcm* pcm, std::string* error) {
  pcm->samples.clear();
  std::vector<std::uint8_t> bytes;
  return ReadFileBytes(path, &bytes, error) && DecodeMp3(bytes.data(), bytes.size(), pcm, error);
}

}  // namespace bass
