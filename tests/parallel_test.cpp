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

// RunParts: a parallel for over parts.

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

// Tasks that wait for the caller and for each other all run at once,
// each on a thread of its own, also when they are started from the parts
// of other jobs that keep threads busy.
void ExpectAllAtOnce(size_t count) {
  std::atomic<size_t> arrived{0};
  std::atomic<bool> go{false};
  TasksAside aside(count, [&](size_t) {
    ++arrived;
    while (!go) std::this_thread::yield();
  });
  ASSERT_EQ(aside.Started(), count);
  while (arrived < count) std::this_thread::yield();
  go = true;
  aside.Finish();
}

TEST(TasksAside, EachTaskHasAThreadOfItsOwn) {
  for (const size_t count : {size_t{1}, size_t{4}, size_t{12}}) ExpectAllAtOnce(count);
  RunParts(6, [](size_t) { ExpectAllAtOnce(3); });
}

TEST(TasksAside, FinishGivesTheFirstTasksException) {
  std::vector<std::atomic<int>> runs(5);
  TasksAside aside(5, [&](size_t k) {
    ++runs[k];
    if (k == 2 || k == 4) throw std::runtime_error("task " + std::to_string(k));
  });
  ASSERT_EQ(aside.Started(), 5u);
  try {
    aside.Finish();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 2");
  }
  for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
}

// OrderedPipeline.

// The caller's side of a pipeline, as the encoder drives it: hands items
// while fewer than `slots` - 1 are in hand, takes back whatever is made,
// and waits for the oldest when the slots are full. Returns the values
// taken back, in the order taken.
std::vector<int64_t> Drive(size_t items, size_t slots, size_t workers, int64_t (*value)(size_t)) {
  struct Item {
    size_t k = 0;
    int64_t value = 0;
  };
  std::vector<int64_t> out;
  OrderedPipeline<Item> pipeline(slots, workers, [value](Item& item) { item.value = value(item.k); });
  const auto take = [&](bool wait) {
    Item* item = pipeline.Oldest(wait);
    if (item == nullptr) return false;
    out.push_back(item->value);
    pipeline.Pop();
    return true;
  };
  for (size_t k = 0; k < items; ++k) {
    pipeline.Next().k = k;
    pipeline.Hand();
    while (pipeline.Handed() > pipeline.Popped() && take(pipeline.Handed() - pipeline.Popped() >= slots - 1)) {
    }
  }
  while (pipeline.Handed() > pipeline.Popped()) take(true);
  return out;
}

int64_t Slowly(size_t k) {
  // Items of unequal work, so that later ones are often made first.
  if (k % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return static_cast<int64_t>(k * k);
}

// Every item is made once and comes back in the order handed, with no
// worker, fewer workers than items in hand, and more.
TEST(OrderedPipeline, ItemsComeBackInOrder) {
  for (const size_t workers : {size_t{0}, size_t{1}, size_t{3}, size_t{8}}) {
    const size_t slots = workers == 0 ? 1 : 2 * workers + 1;
    const std::vector<int64_t> out = Drive(60, slots, workers, Slowly);
    ASSERT_EQ(out.size(), 60u) << workers;
    for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], static_cast<int64_t>(k * k)) << workers;
  }
}

// What making an item throws comes back when that item's turn comes, after
// the items before it, on a worker or on the caller; the pipeline then
// stops without hanging, and the next one works.
TEST(OrderedPipeline, AnItemThatThrowsComesBackInItsTurn) {
  for (const size_t workers : {size_t{0}, size_t{2}, size_t{6}}) {
    struct Item {
      int k = 0;
    };
    std::vector<int> taken;
    try {
      OrderedPipeline<Item> pipeline(8, workers, [](Item& item) {
        if (item.k == 5) throw std::runtime_error("item 5");
      });
      for (int k = 0; k < 8; ++k) {
        pipeline.Next().k = k;
        pipeline.Hand();
      }
      for (int k = 0; k < 8; ++k) {
        taken.push_back(pipeline.Oldest(true)->k);
        pipeline.Pop();
      }
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5");
    }
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4})) << workers;
    EXPECT_EQ(Drive(20, 5, workers, Slowly).size(), 20u);
  }
}

// Pipelines inside the parts of a job and jobs inside a pipeline's items,
// with more of them than the pool has threads: each finishes, since the
// caller makes whatever no thread has started.
TEST(OrderedPipeline, NestedInPartsAndAroundThem) {
  std::vector<std::vector<int64_t>> outs(24);
  RunParts(outs.size(), [&](size_t part) { outs[part] = Drive(30, 7, 3, Slowly); });
  for (const std::vector<int64_t>& out : outs) {
    ASSERT_EQ(out.size(), 30u);
    for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], static_cast<int64_t>(k * k));
  }
  const std::vector<int64_t> sums = Drive(40, 9, 4, [](size_t k) {
    std::vector<int64_t> parts(16);
    RunParts(parts.size(), [&](size_t p) { parts[p] = static_cast<int64_t>(k + p); });
    int64_t sum = 0;
    for (const int64_t v : parts) sum += v;
    return sum;
  });
  for (size_t k = 0; k < sums.size(); ++k) EXPECT_EQ(sums[k], static_cast<int64_t>(16 * k + 120)) << k;
}

}  // namespace
}  // namespace zempral
