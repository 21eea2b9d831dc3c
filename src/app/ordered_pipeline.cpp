#include "app/ordered_pipeline.hpp"

#include <system_error>
#include <utility>

OrderedPipeline::OrderedPipeline(std::size_t slots, unsigned workers, PipelineJobs jobs)
    : jobs_(std::move(jobs)), states_(slots, JobState::FREE) {
  threads_.reserve(workers);
  for (unsigned worker = 0; worker < workers; ++worker) {
    try {
      threads_.emplace_back([this, worker] { work(worker); });
    } catch (const std::system_error&) {
      // The threads started do the work; with none, the caller's thread does it.
      break;
    }
  }
}

OrderedPipeline::~OrderedPipeline() {
  {
    const std::lock_guard lock(mutex_);
    drop_queued();
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

std::optional<std::size_t> OrderedPipeline::free_slot() {
  std::uint64_t next = 0;
  {
    const std::lock_guard lock(mutex_);
    next = handed_out_;
  }
  // The next job's slot is free once the job handed out `slots` jobs before it is reported.
  const std::uint64_t slots = states_.size();
  if (!report_up_to(next >= slots ? next - slots + 1 : 0)) {
    return std::nullopt;
  }
  return slot_of(next);
}

void OrderedPipeline::hand_out() {
  {
    const std::lock_guard lock(mutex_);
    states_[slot_of(handed_out_)] = JobState::QUEUED;
    ++handed_out_;
  }
  if (threads_.empty()) {
    run_on_this_thread();
  } else {
    queued_.notify_one();
  }
  // A failure found here ends the run at the next free_slot() or finish().
  (void)report_up_to(0);
}

bool OrderedPipeline::finish() {
  std::uint64_t all = 0;
  {
    const std::lock_guard lock(mutex_);
    all = handed_out_;
  }
  return report_up_to(all);
}

bool OrderedPipeline::has_finished(std::uint64_t job) const {
  const JobState state = states_[slot_of(job)];
  return state == JobState::SUCCEEDED || state == JobState::FAILED || state == JobState::DROPPED;
}

void OrderedPipeline::work(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || started_ < handed_out_; });
    if (started_ == handed_out_) {
      return;
    }
    const std::size_t slot = slot_of(started_++);
    states_[slot] = JobState::RUNNING;
    lock.unlock();
    const bool succeeded = jobs_.run(slot, worker);
    lock.lock();
    states_[slot] = succeeded ? JobState::SUCCEEDED : JobState::FAILED;
    finished_.notify_one();
  }
}

void OrderedPipeline::run_on_this_thread() {
  std::size_t slot = 0;
  {
    const std::lock_guard lock(mutex_);
    slot = slot_of(started_++);
    states_[slot] = JobState::RUNNING;
  }
  const bool succeeded = jobs_.run(slot, 0);
  const std::lock_guard lock(mutex_);
  states_[slot] = succeeded ? JobState::SUCCEEDED : JobState::FAILED;
}

// Reports jobs in order: waits for each until the jobs before wait_through are reported, then
// reports those already finished. Returns false once a job has failed. The callbacks run without
// the lock, so that workers finish their jobs meanwhile.
bool OrderedPipeline::report_up_to(std::uint64_t wait_through) {
  std::unique_lock lock(mutex_);
  while (!failed_ && reported_ < handed_out_) {
    if (!has_finished(reported_)) {
      if (reported_ >= wait_through) {
        break;
      }
      finished_.wait(lock);
      continue;
    }
    const std::size_t slot = slot_of(reported_);
    const bool succeeded = states_[slot] == JobState::SUCCEEDED;
    lock.unlock();
    jobs_.report(slot, succeeded);
    lock.lock();
    states_[slot] = JobState::FREE;
    ++reported_;
    if (!succeeded) {
      end_after_failure(lock);
    }
  }
  return !failed_;
}

// No job after a failed one may leave a trace: those not started are dropped, and those that ran
// are undone once they finish.
void OrderedPipeline::end_after_failure(std::unique_lock<std::mutex>& lock) {
  failed_ = true;
  drop_queued();
  for (; reported_ < handed_out_; ++reported_) {
    finished_.wait(lock, [this] { return has_finished(reported_); });
    const std::size_t slot = slot_of(reported_);
    if (states_[slot] != JobState::DROPPED) {
      lock.unlock();
      jobs_.undo(slot);
      lock.lock();
    }
    states_[slot] = JobState::FREE;
  }
}

void OrderedPipeline::drop_queued() {
  for (; started_ < handed_out_; ++started_) {
    states_[slot_of(started_)] = JobState::DROPPED;
  }
}
