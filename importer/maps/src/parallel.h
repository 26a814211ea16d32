#pragma once
// A plain fork-join loop for image work.

#include <algorithm>
#include <thread>
#include <vector>

namespace velm::maps {

// Runs body(begin, end) over 0 ... count in up to `threads` contiguous parts and
// returns when all are done. The parts write disjoint data, so the result does
// not depend on the number of threads.
template <class Body>
void parallelFor(int count, unsigned threads, const Body& body) {
  if (count <= 0) return;
  unsigned parts = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(count)));
  auto bound = [&](unsigned p) { return static_cast<int>(static_cast<long long>(count) * p / parts); };
  if (parts == 1) {
    body(0, count);
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(parts - 1);
  for (unsigned p = 1; p < parts; ++p) {
    workers.emplace_back([&body, begin = bound(p), end = bound(p + 1)] { body(begin, end); });
  }
  body(0, bound(1));
  for (auto& worker : workers) worker.join();
}

// A few threads: half the machine, at most four.
inline unsigned defaultWorkerThreads() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

}  // namespace velm::maps
