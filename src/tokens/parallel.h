// Running the parts of one job on several threads at once, all on one set
// of threads kept for the whole process (detail::PartPool):
//   RunParts          a parallel for: parts 0..count-1 at once, the caller
//                     taking part 0 and whatever no thread takes;
//   TasksAside        tasks on threads of their own beside the caller, which
//                     goes on meanwhile;
//   OrderedPipeline   items handed in order by the caller, made at once by
//                     the threads, and taken back by the caller in order.
// Each finishes with no thread to help at all (TasksAside then runs
// nothing and says so), and each may be used inside a part of another: the
// caller does all the work that no thread has started when it needs it
// done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zempral {

// The threads a run may use when it rewrites one page at a time: the
// processor's cores, at most twelve.
inline int ThreadsForOnePage() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(cores < 1 ? 1 : cores > 12 ? 12 : cores);
}

namespace detail {

// The threads that run the parts of every job (RunParts, TasksAside and
// OrderedPipeline),
// started when first needed and kept for the rest of the process: starting
// a thread costs tens of microseconds, and a run starts well over a
// hundred. The caller of a job runs every part no thread has taken, so a
// job always finishes, also when fewer threads exist than it has parts (or
// none could be started) and when a part starts a job of its own.
class PartPool {
 public:
  struct Job {
    void (*call)(const void* part, size_t k);
    const void* part;
    size_t count;
    size_t next = 0;  // the lowest part not yet taken
    size_t done = 0;  // parts finished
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
  // Runs the parts of a job started before that no thread has taken on the
  // caller, waits for the others and throws as Run does.
  void Finish(Job& job);
  // Start for a job whose parts run beside its caller and may wait for it
  // (loops over work the caller hands them): each part gets a thread that
  // nothing else queued waits for, started if need be; the parts no thread
  // can be had for are dropped from the job. Returns how many are left.
  size_t StartAside(Job& job);

 private:
  // Hands the job's parts to the pool, grown to at most `threads` threads
  // for it, and returns at once.
  void Start(Job& job, size_t threads);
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
  size_t idle_ = 0;  // threads waiting for work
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
  detail::PartPool::Job job{[](const void* p, size_t k) { (*static_cast<const Part*>(p))(k); }, &part, count};
  detail::PartPool::Get().Run(job, threads);
}

// The name the rewrites use where a part is expected to throw; RunParts
// hands every part's exception back.
template <typename Part>
void RunPartsRethrowing(size_t count, const Part& part, size_t threads = SIZE_MAX) {
  RunParts(count, part, threads);
}

// Up to `count` tasks, task(0) .. task(count - 1), each on a thread of its
// own beside the caller, which goes on meanwhile. A task may wait for the
// caller (a loop over work the caller hands it), which must then make it
// end. As many tasks run as threads can be had for (perhaps none, see
// Started). Finish, or the destructor, waits for every task; Finish throws
// again what the lowest-numbered task threw.
template <typename Task>
class TasksAside {
 public:
  TasksAside(size_t count, Task task) : task_(std::move(task)) {
    job_.call = [](const void* t, size_t k) { (*static_cast<const Task*>(t))(k); };
    job_.part = &task_;
    job_.count = count;
    started_ = count == 0 ? 0 : detail::PartPool::Get().StartAside(job_);
  }
  ~TasksAside() {
    try {
      Finish();
    } catch (...) {  // the caller that wants it calls Finish
    }
  }
  TasksAside(const TasksAside&) = delete;
  TasksAside& operator=(const TasksAside&) = delete;

  size_t Started() const { return started_; }
  void Finish() {
    if (started_ == 0 || finished_) return;
    finished_ = true;
    detail::PartPool::Get().Finish(job_);
  }

 private:
  const Task task_;
  detail::PartPool::Job job_{};
  size_t started_ = 0;
  bool finished_ = false;
};

// Items made on the pool's threads in the order the caller hands them and
// taken back by the caller in the same order; the caller may go on
// handing items while earlier ones are made. The items are `slots`
// reused in turn (item k is slot k % slots): the caller fills Next(), hands
// it over (Hand), and takes the oldest back when it is made (Oldest, Pop),
// and must not hand a slot again before it has popped it (Handed() -
// Popped() < slots).
//
// At most `workers` threads make items (0: the caller makes each one when
// it asks for it, in order). An item no thread has started when the caller
// waits for it is made on the caller, so the pipeline never waits for a
// thread that is busy elsewhere. What `make` throws for an item is thrown
// again by Oldest when that item's turn comes.
template <typename Item>
class OrderedPipeline {
 public:
  OrderedPipeline(size_t slots, size_t workers, std::function<void(Item&)> make)
      : items_(slots), state_(slots), make_(std::move(make)), workers_(workers) {
    if (workers_ == 0) return;
    job_.call = [](const void* self, size_t) { static_cast<OrderedPipeline*>(const_cast<void*>(self))->Work(); };
    job_.part = this;
    job_.count = workers;
    workers_ = detail::PartPool::Get().StartAside(job_);
  }
  // The threads stop after the item each is on; the destructor waits for
  // them, so the items may go right after it.
  ~OrderedPipeline() {
    if (workers_ == 0) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    try {
      detail::PartPool::Get().Finish(job_);
    } catch (...) {  // Work keeps what make throws; nothing else throws there
    }
  }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  size_t Slots() const { return items_.size(); }
  size_t Handed() const { return handed_; }
  size_t Popped() const { return popped_; }
  // The slot the next item is filled into.
  Item& Next() { return items_[handed_ % items_.size()]; }
  void Hand() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++handed_;
    }
    if (workers_ > 0) work_.notify_one();
  }
  // The oldest item handed and not popped, made (on the caller if no
  // thread has started it), or nullptr when `wait` is false and it is not
  // made yet; nullptr also when none is handed.
  Item* Oldest(bool wait) {
    if (popped_ == handed_) return nullptr;
    const size_t slot = popped_ % items_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!state_[slot].made) {
      if (!wait) return nullptr;
      if (taken_ == popped_) {
        ++taken_;
        lock.unlock();
        make_(items_[slot]);
        lock.lock();
        state_[slot].made = true;
      }
      finished_.wait(lock, [&] { return state_[slot].made; });
    }
    if (state_[slot].error) std::rethrow_exception(std::exchange(state_[slot].error, nullptr));
    return &items_[slot];
  }
  // The oldest item is done with; its slot may be handed again.
  void Pop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_[popped_++ % items_.size()].made = false;
  }

 private:
  struct SlotState {
    bool made = false;
    std::exception_ptr error;
  };
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return taken_ < handed_ || closing_; });
      if (closing_) return;
      const size_t slot = taken_++ % items_.size();
      lock.unlock();
      std::exception_ptr error;
      try {
        make_(items_[slot]);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      state_[slot].error = error;
      state_[slot].made = true;
      finished_.notify_all();
    }
  }

  std::vector<Item> items_;
  std::vector<SlotState> state_;
  const std::function<void(Item&)> make_;
  size_t workers_;
  detail::PartPool::Job job_{};
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  size_t handed_ = 0;  // items handed over
  size_t taken_ = 0;   // items a thread or the caller has started on
  size_t popped_ = 0;  // items taken back
  bool closing_ = false;
};

}  // namespace zempral
