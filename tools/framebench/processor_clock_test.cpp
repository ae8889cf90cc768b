#include "processor_clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

double SecondsOn(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A worker that runs without entering the kernel (as a drawing thread does) is counted up to
// the moment the clock is read: against its own clock and this thread's, read just after, the
// sum stays the same distance off (the time of the process's other threads) from one reading
// to the next. The process-wide clock falls behind by up to a scheduler tick, a different
// amount at each reading.
TEST(ProcessorClockTest, CountsARunningThreadUpToTheMoment) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  clockid_t workerClock{};
  ASSERT_EQ(pthread_getcpuclockid(worker.native_handle(), &workerClock), 0);
  framebench::ProcessorClock clock;
  clock.ListThreads();
  EXPECT_GE(clock.ThreadCount(), 2);
  std::vector<double> offsets;
  for (int i = 0; i < 12; ++i) {
    usleep(1700);  // a tick or so of the worker's running between readings
    const double sum = clock.Seconds();
    const double own = SecondsOn(workerClock) + SecondsOn(CLOCK_THREAD_CPUTIME_ID);
    offsets.push_back(sum - own);
  }
  stop.store(true);
  worker.join();
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  // A reading may be held up between the two (this thread preempted): allow two of them.
  const auto off = std::count_if(offsets.begin(), offsets.end(),
                                 [&](double o) { return std::fabs(o - median) > 0.00025; });
  EXPECT_LE(off, 2) << "readings more than 0.25 ms off the median offset";
}

}  // namespace
