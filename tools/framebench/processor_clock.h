// Processor time of all of a process's threads, read up to the moment.
#pragma once

#include <time.h>

#include <vector>

namespace framebench {

// The process-wide clock (CLOCK_PROCESS_CPUTIME_ID) sums the threads' times as the scheduler
// last brought them up to date, which for a thread running on another processor is its last
// tick: a frame shorter than a tick can be credited with milliseconds that a worker ran before
// it, or miss the ones it ran inside it. Each thread's own clock is exact, so the clock lists
// the threads and sums theirs.
class ProcessorClock {
 public:
  // Lists the process's threads as they are now (it reads /proc: call it outside timed code).
  // Without the list (no /proc), Seconds reads the process-wide clock.
  void ListThreads();
  // The listed threads' processor time in seconds. A thread that has ended is left out, so a
  // difference across its end comes out short.
  double Seconds() const;
  int ThreadCount() const { return static_cast<int>(clocks_.size()); }

 private:
  std::vector<clockid_t> clocks_;
};

}  // namespace framebench
