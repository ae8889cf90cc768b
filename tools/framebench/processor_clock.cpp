#include "processor_clock.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace framebench {
namespace {

double SecondsOf(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Linux's clock of one thread's scheduled time: the complement of its id shifted by three,
// with the bits for "one thread" (4) and "scheduled time" (2).
clockid_t ThreadClock(unsigned tid) { return static_cast<clockid_t>((~tid << 3) | 6u); }

}  // namespace

void ProcessorClock::ListThreads() {
  clocks_.clear();
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* rest = nullptr;
    const auto tid = static_cast<unsigned>(std::strtoul(name.c_str(), &rest, 10));
    const clockid_t clock = ThreadClock(tid);
    timespec probe{};
    if (rest != name.c_str() && *rest == '\0' && clock_gettime(clock, &probe) == 0) {
      clocks_.push_back(clock);
    }
  }
  if (error) {
    clocks_.clear();
  }
}

double ProcessorClock::Seconds() const {
  timespec now{};
  if (clocks_.empty()) {
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return SecondsOf(now);
  }
  double seconds = 0.0;
  for (const clockid_t clock : clocks_) {
    if (clock_gettime(clock, &now) == 0) {
      seconds += SecondsOf(now);
    }
  }
  return seconds;
}

}  // namespace framebench
