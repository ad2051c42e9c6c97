// Running independent parts of one job on several threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zempral {

// The threads a run may use when it rewrites one page at a time: the
// processor's cores, at most twelve.
inline int ThreadsForOnePage() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(cores < 1 ? 1 : cores > 12 ? 12 : cores);
}

// Starts up to `count` threads that each run `body`, as many as the
// system lets start (perhaps none), and returns how many it started.
template <typename Body>
size_t StartThreads(std::vector<std::thread>& threads, size_t count, const Body& body) {
  for (size_t k = 0; k < count; ++k) {
    try {
      threads.emplace_back(body);
    } catch (const std::exception&) {
      return k;
    }
  }
  return count;
}

namespace detail {

// The threads that run the parts of RunParts, started when first needed
// and kept for the rest of the process: starting a thread costs tens of
// microseconds, and a run starts well over a hundred. The caller of a job
// runs every part no thread has taken, so a job always finishes, also
// when fewer threads exist than it has parts (or none could be started)
// and when a part starts a job of its own.
class PartPool {
 public:
  struct Job {
    void (*call)(const void* part, size_t k);
    const void* part;
    size_t count;
    size_t next = 1;  // the lowest part not yet taken (part 0 is the caller's)
    size_t done = 0;  // parts after part 0 finished
    // The exception of the lowest-numbered part that threw, if any.
    std::exception_ptr error = nullptr;
    size_t error_part = 0;
  };
  static PartPool& Get();
  // Runs the job's parts with the pool grown to at most `threads` - 1
  // threads for it (it may have more already). Every part runs to its end
  // or to its exception; then the exception of the lowest-numbered part
  // that threw is thrown again here, on the caller's thread.
  void Run(Job& job, size_t threads);

 private:
  void Grow(size_t wanted);
  void Work();
  // Runs part k of `job`, keeping what it throws; the lock is not held.
  void Call(Job& job, size_t k);
  // Takes the next part of `job`; the lock is held. The last part taken
  // makes the job leave the queue.
  size_t Take(Job& job);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;  // jobs with parts not yet taken
  size_t threads_ = 0;
  bool cannot_grow_ = false;
};

}  // namespace detail

// Runs part(0) .. part(count - 1) at the same time, part 0 on the calling
// thread, and returns when all are done. Parts no other thread takes run
// on the caller after part 0. The parts must not wait for each other. A
// part may throw (running out of memory on any thread): every part still
// runs to its end or to its exception, and then the exception of the
// lowest-numbered part that threw is thrown again on the calling thread.
// With `threads`, no more threads than that are started for the job (the
// caller counts as one): more parts than threads are then taken by
// whichever thread is free, which evens out parts of unequal work.
template <typename Part>
void RunParts(size_t count, const Part& part, size_t threads = SIZE_MAX) {
  if (count == 0) return;
  if (count == 1) {
    part(0);
    return;
  }
  detail::PartPool::Job job{
      [](const void* p, size_t k) { (*static_cast<const Part*>(p))(k); }, &part, count, 1, 0, nullptr, 0};
  detail::PartPool::Get().Run(job, threads);
}

// The name the rewrites use where a part is expected to throw; RunParts
// hands every part's exception back.
template <typename Part>
void RunPartsRethrowing(size_t count, const Part& part, size_t threads = SIZE_MAX) {
  RunParts(count, part, threads);
}

}  // namespace zempral
