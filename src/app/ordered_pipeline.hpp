// Jobs done on worker threads and taken back in the order they were handed out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What a pipeline does with its jobs. Each job lives in one of the caller's slots, and each
// function gets the index of the job's slot.
struct PipelineJobs {
  // Does a job's work on a worker thread (workers count from 0); returns whether it succeeded.
  std::function<bool(std::size_t slot, unsigned worker)> run;
  // Reports a job's outcome on the caller's thread, in the order the jobs were handed out: every
  // job up to and including the first that failed, none after it.
  std::function<void(std::size_t slot, bool succeeded)> report;
  // Undoes what a job handed out after a failed one did, on the caller's thread; only for jobs that
  // ran (a job not started by then never runs).
  std::function<void(std::size_t slot)> undo;
};

// Runs jobs on worker threads and reports them on the caller's thread in the order they were handed
// out, so that the caller shows what one thread doing them one after the other would have shown.
// The first failure ends the pipeline. Memory stays bounded: a job keeps its slot until it is
// reported, and there are as many slots as the constructor is given. With no workers, each job runs
// on the caller's thread as it is handed out.
class OrderedPipeline {
 public:
  // Starts up to `workers` threads (fewer if the system refuses more); slots must be at least 1.
  OrderedPipeline(std::size_t slots, unsigned workers, PipelineJobs jobs);
  // Drops the jobs not started, waits for the running ones and stops the threads.
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  OrderedPipeline(OrderedPipeline&&) = delete;
  OrderedPipeline& operator=(OrderedPipeline&&) = delete;

  // The slot for the next job, once the job that had it before has been reported; jobs finished by
  // then are reported too. nullopt once a job has failed.
  [[nodiscard]] std::optional<std::size_t> free_slot();

  // Hands out the job in the slot that free_slot() returned, and reports the jobs finished by then.
  void hand_out();

  // Waits for every job handed out and reports them; returns false when one failed.
  [[nodiscard]] bool finish();

  // The worker threads running; 0 when the jobs run on the caller's thread.
  [[nodiscard]] unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  enum class JobState : std::uint8_t { FREE, QUEUED, RUNNING, SUCCEEDED, FAILED, DROPPED };

  [[nodiscard]] std::size_t slot_of(std::uint64_t job) const {
    return static_cast<std::size_t>(job % states_.size());
  }
  [[nodiscard]] bool has_finished(std::uint64_t job) const;
  void work(unsigned worker);
  void run_on_this_thread();
  bool report_up_to(std::uint64_t wait_through);
  void end_after_failure(std::unique_lock<std::mutex>& lock);
  void drop_queued();

  PipelineJobs jobs_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  // Guarded by mutex_. Jobs are numbered from 0 in the order they are handed out; job n is in slot
  // n % slots. Jobs [started_, handed_out_) wait for a worker; [reported_, started_) run or ran.
  std::vector<JobState> states_;
  std::uint64_t handed_out_ = 0;
  std::uint64_t started_ = 0;
  std::uint64_t reported_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
