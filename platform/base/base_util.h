// Small helpers every platform layer shares: number formatting, one-time diagnostics and
// packed-colour conversion. Depends on nothing but the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace base {

// The shortest text that reads back to the same float (std::to_chars): 0.1f is "0.1",
// 2.0f is "2", 1e-7f is "1e-07"; "inf", "-inf" and "nan" for the non-finite values.
std::string FloatText(float value);

// FloatText with a decimal point or an exponent always present, as C and GLSL source want a
// float literal: 2.0f is "2.0", 0.5f is "0.5". Non-finite values read as in FloatText.
std::string FloatLiteral(float value);

// "0x" and eight upper-case hex digits: 0x0000FF00.
std::string HexText(std::uint32_t value);

// Red, green, blue, alpha in [0, 1] from a 0xAARRGGBB value: each byte divided by 255, the
// quotient rounded to the nearest float.
std::array<float, 4> ColorFromPacked(std::uint32_t argb);

// Writes "<prefix>: <message>" to standard error the first time each message is seen.
// Safe to call from several threads.
class LogOnce {
 public:
  explicit LogOnce(std::string prefix) : prefix_(std::move(prefix)) {}
  // True when the message was new and has been written.
  bool operator()(const std::string& message);

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::set<std::string> seen_;
};

}  // namespace base
