// Running independent parts of one job on several threads at once.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace zempral {

// The threads a run may use when it rewrites one page at a time: the
// processor's cores, at most eight.
inline int ThreadsForOnePage() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(cores < 1 ? 1 : cores > 8 ? 8 : cores);
}

// Runs part(0) .. part(count - 1) at the same time, part 0 on the calling
// thread, and returns when all are done. A part that cannot get a thread of
// its own runs on the caller after part 0. The parts must not throw.
template <typename Part>
void RunParts(size_t count, const Part& part) {
  if (count == 0) return;
  std::vector<std::thread> threads;
  threads.reserve(count);
  size_t started = 1;
  for (; started < count; ++started) {
    try {
      threads.emplace_back([&part, started] { part(started); });
    } catch (const std::system_error&) {
      break;
    }
  }
  part(0);
  for (size_t i = started; i < count; ++i) part(i);
  for (std::thread& t : threads) t.join();
}

// RunParts for parts that may throw: every part runs to its end or to its
// exception, and then the exception of the lowest-numbered part that threw
// is thrown again.
template <typename Part>
void RunPartsRethrowing(size_t count, const Part& part) {
  std::vector<std::exception_ptr> errors(count);
  RunParts(count, [&](size_t k) {
    try {
      part(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace zempral
