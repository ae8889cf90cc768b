/*
 * Turns floats and packed integers into text or colour components, and prints diagnostics without
 * repeats. The conversions keep no state, and the float literal form builds on the shortest text
 * form; only the logger holds state, a mutex-guarded set of messages.
 */
#include "base_util.h"

#include <charconv>
#include <cstdio>

namespace base {

std::string FloatText(float value) {
  char text[32];
  // std::to_chars writes no terminating zero, so the string's end comes from result.ptr.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string FloatLiteral(float value) {
  std::string text = FloatText(value);
  // The letters catch an exponent, "inf" and "nan", which must not gain ".0".
  if (text.find_first_of(".eni") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::string HexText(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::array<float, 4> ColorFromPacked(std::uint32_t argb) {
  return {static_cast<float>((argb >> 16) & 0xFFu) / 255.0f, static_cast<float>((argb >> 8) & 0xFFu) / 255.0f,
          static_cast<float>(argb & 0xFFu) / 255.0f, static_cast<float>((argb >> 24) & 0xFFu) / 255.0f};
}

bool LogOnce::operator()(const std::string& message) {
  {
    // Lookup and insertion are one step under the lock, so only one of several racing threads sees
    // a message as new.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seen_.insert(message).second) {
      return false;
    }
  }
  std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), message.c_str());
  return true;
}

}  // namespace base
