// Running independent pieces of work on a few threads. The pieces must not depend on each
// other or on the order they run in: the generator's bytes never depend on the scheduling.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace content {

// Threads for parallel work: one per core, and at least four. The generator runs inside every
// build, beside compilers; with more threads than cores it keeps a fair share of a busy
// machine, and on an idle one the extra threads only wait.
inline unsigned WorkerCount() { return std::max(4u, std::thread::hardware_concurrency()); }

// Calls body(i) for every i in [0, count), on up to WorkerCount() threads (the caller's among
// them); returns when all calls have returned. Pieces are handed out in index order.
template <typename Body>
void ParallelFor(std::size_t count, const Body& body) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      body(i);
    }
  };
  const std::size_t threadCount = std::min<std::size_t>(WorkerCount(), count);
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < threadCount; ++t) {
    threads.emplace_back(work);
  }
  work();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace content
