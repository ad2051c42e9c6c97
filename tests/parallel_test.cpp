#include "tokens/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zempral {
namespace {

// Every part runs once, whatever the number of parts against the number of
// threads kept, and when parts start jobs of their own (which a thread
// that waits for its job must not block).
TEST(RunParts, EveryPartRunsOnceAlsoNestedAndFromSeveralCallers) {
  for (const size_t count : {1u, 2u, 7u, 40u, 100u}) {
    // Also with fewer threads than parts for the job, down to the caller alone.
    for (const size_t threads : {SIZE_MAX, size_t{3}, size_t{1}}) {
      std::vector<std::atomic<int>> runs(count);
      RunParts(
          count, [&](size_t k) { ++runs[k]; }, threads);
      for (size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << k << " of " << count << ", " << threads;
    }
  }

  std::vector<std::atomic<int>> inner(8 * 8);
  RunParts(8, [&](size_t outer) { RunParts(8, [&](size_t k) { ++inner[8 * outer + k]; }); });
  for (const std::atomic<int>& n : inner) EXPECT_EQ(n.load(), 1);

  // Several callers at once, as when several pages are rewritten at once.
  constexpr size_t kCallers = 6;
  std::vector<std::atomic<int>> sums(kCallers);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&sums, c] {
      for (int round = 0; round < 200; ++round) RunParts(5, [&](size_t k) { sums[c] += static_cast<int>(k); });
    });
  }
  for (std::thread& t : callers) t.join();
  for (const std::atomic<int>& sum : sums) EXPECT_EQ(sum.load(), 200 * (0 + 1 + 2 + 3 + 4));
}

// Every part runs to its end, and the lowest-numbered exception comes back.
TEST(RunParts, RethrowingGivesTheFirstPartsException) {
  std::vector<std::atomic<int>> runs(9);
  try {
    RunPartsRethrowing(9, [&](size_t k) {
      ++runs[k];
      if (k == 3 || k == 6) throw std::runtime_error("part " + std::to_string(k));
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "part 3");
  }
  for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
}

// Running out of memory on any thread, the caller's included, comes back
// to the caller once every part has run, and the pool goes on working.
TEST(RunParts, APartThatThrowsOnAnyThreadIsHandedBack) {
  for (const size_t thrower : {size_t{0}, size_t{1}, size_t{5}, size_t{11}}) {
    std::vector<std::atomic<int>> runs(12);
    EXPECT_THROW(RunParts(12,
                          [&](size_t k) {
                            if (k != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            ++runs[k];
                            if (k == thrower) throw std::bad_alloc();
                          }),
                 std::bad_alloc)
        << thrower;
    for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1) << thrower;
  }
  std::atomic<int> after{0};
  RunParts(12, [&](size_t) { ++after; });
  EXPECT_EQ(after.load(), 12);
}

}  // namespace
}  // namespace zempral
