#include "tokens/parallel.h"

#include <algorithm>
#include <system_error>

namespace zempral::detail {

namespace {

// More threads than any job of RunParts has parts are never started for
// one.
constexpr size_t kMostThreads = 32;

}  // namespace

PartPool& PartPool::Get() {
  // Never destroyed: its threads wait for work until the process ends, and
  // no destructor at exit may pull the pool away from under them.
  static PartPool* const pool = new PartPool();
  return *pool;
}

void PartPool::Grow(size_t wanted) {
  while (threads_ < wanted && !cannot_grow_) {
    try {
      std::thread([this] { Work(); }).detach();
      ++threads_;
    } catch (const std::exception&) {
      // No thread could be started (a limit of threads or of memory): the
      // parts left run on the callers.
      cannot_grow_ = true;
    }
  }
}

size_t PartPool::Take(Job& job) {
  const size_t k = job.next++;
  if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  return k;
}

void PartPool::Call(Job& job, size_t k) {
  try {
    job.call(job.part, k);
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!job.error || k < job.error_part) {
      job.error = std::current_exception();
      job.error_part = k;
    }
  }
}

void PartPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_;
    work_.wait(lock, [this] { return !jobs_.empty(); });
    --idle_;
    Job& job = *jobs_.front();
    const size_t k = Take(job);
    lock.unlock();
    Call(job, k);
    lock.lock();
    if (++job.done == job.count) finished_.notify_all();
  }
}

void PartPool::Start(Job& job, size_t threads) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Grow(std::min({job.count - job.next, threads, kMostThreads}));
    if (job.next < job.count) jobs_.push_back(&job);
  }
  work_.notify_all();
}

size_t PartPool::StartAside(Job& job) {
  size_t given = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The threads at work and the parts queued before this job's keep
    // theirs; the pool grows until each of this job's parts has one too,
    // or no more threads can be started.
    const size_t busy = threads_ - idle_;
    size_t others = 0;
    for (const Job* other : jobs_) others += other->count - other->next;
    const size_t parts = job.count - job.next;
    Grow(busy + others + parts);
    given = std::min(parts, threads_ > busy + others ? threads_ - busy - others : 0);
    job.count = job.next + given;
    if (given > 0) jobs_.push_back(&job);
  }
  work_.notify_all();
  return given;
}

void PartPool::Finish(Job& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (job.next < job.count) {
    const size_t k = Take(job);
    lock.unlock();
    Call(job, k);
    lock.lock();
    ++job.done;
  }
  // The other threads' parts use the job and the caller's part function,
  // so nothing is thrown before every part is done.
  finished_.wait(lock, [&job] { return job.done == job.count; });
  lock.unlock();
  if (job.error) std::rethrow_exception(job.error);
}

void PartPool::Run(Job& job, size_t threads) {
  job.next = 1;
  Start(job, std::min(job.count, std::max<size_t>(threads, 1)) - 1);
  Call(job, 0);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++job.done;
  }
  Finish(job);
}

}  // namespace zempral::detail
