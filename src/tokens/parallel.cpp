#include "tokens/parallel.h"

#include <algorithm>
#include <system_error>

namespace zempral::detail {

namespace {

// More threads than any job here has parts are never started.
constexpr size_t kMostThreads = 32;

}  // namespace

PartPool& PartPool::Get() {
  // Never destroyed: its threads wait for work until the process ends, and
  // no destructor at exit may pull the pool away from under them.
  static PartPool* const pool = new PartPool();
  return *pool;
}

void PartPool::Grow(size_t wanted) {
  wanted = std::min(wanted, kMostThreads);
  while (threads_ < wanted && !cannot_grow_) {
    try {
      std::thread([this] { Work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      // The parts left run on the callers.
      cannot_grow_ = true;
    }
  }
}

size_t PartPool::Take(Job& job) {
  const size_t k = job.next++;
  if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  return k;
}

void PartPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return !jobs_.empty(); });
    Job& job = *jobs_.front();
    const size_t k = Take(job);
    lock.unlock();
    job.call(job.part, k);
    lock.lock();
    if (++job.done + 1 == job.count) finished_.notify_all();
  }
}

void PartPool::Run(Job& job, size_t threads) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Grow(std::min(job.count, std::max<size_t>(threads, 1)) - 1);
    jobs_.push_back(&job);
  }
  work_.notify_all();
  job.call(job.part, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  while (job.next < job.count) {
    const size_t k = Take(job);
    lock.unlock();
    job.call(job.part, k);
    lock.lock();
    ++job.done;
  }
  finished_.wait(lock, [&job] { return job.done + 1 == job.count; });
}

}  // namespace zempral::detail
