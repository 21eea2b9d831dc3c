// The ordered pipeline on its own: jobs held back on purpose finish out of turn, and what the
// caller's thread sees must still come in turn, up to the first failure and nothing after it.
#include "app/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "worker_tests.hpp"

namespace {

// What the jobs of one pipeline did, as its callbacks saw it. Job n is the n-th handed out; the
// test keeps which job is in which slot.
class JobRecord {
 public:
  explicit JobRecord(std::size_t slots) : job_in_slot_(slots, NONE) {}

  // The caller's side; false once the pipeline has ended. The slot free_slot() returns must hold
  // no job still to be reported.
  bool hand_out(OrderedPipeline& pipeline, std::size_t job) {
    const std::optional<std::size_t> slot = pipeline.free_slot();
    if (!slot) {
      return false;
    }
    EXPECT_EQ(job_in_slot_[*slot], NONE) << "slot " << *slot << " still holds a job";
    job_in_slot_[*slot] = job;
    pipeline.hand_out();
    return true;
  }

  PipelineJobs callbacks(std::function<bool(std::size_t job)> work) {
    return {[this, work = std::move(work)](std::size_t slot, unsigned /*worker*/) {
              const std::size_t job = job_in_slot_[slot];
              const bool succeeded = work(job);
              const std::lock_guard lock(mutex_);
              ran_.insert(job);
              return succeeded;
            },
            [this](std::size_t slot, bool succeeded) {
              reported_.emplace_back(job_in_slot_[slot], succeeded);
              job_in_slot_[slot] = NONE;
            },
            [this](std::size_t slot) {
              const std::lock_guard lock(mutex_);
              EXPECT_TRUE(ran_.contains(job_in_slot_[slot])) << "undone before it finished";
              undone_.insert(job_in_slot_[slot]);
              job_in_slot_[slot] = NONE;
            }};
  }

  [[nodiscard]] std::vector<std::pair<std::size_t, bool>> reported() const { return reported_; }
  [[nodiscard]] std::set<std::size_t> ran() {
    const std::lock_guard lock(mutex_);
    return ran_;
  }
  [[nodiscard]] std::set<std::size_t> undone() {
    const std::lock_guard lock(mutex_);
    return undone_;
  }

 private:
  static constexpr std::size_t NONE = ~std::size_t{0};
  // Written by the caller's thread before a job is handed out, read by the worker that runs it.
  std::vector<std::size_t> job_in_slot_;
  std::vector<std::pair<std::size_t, bool>> reported_;
  std::mutex mutex_;
  std::set<std::size_t> ran_;
  std::set<std::size_t> undone_;
};

// One thread lets others on. (std::latch would do, but in the C++ library of the Windows builds its
// wait can miss the count-down and hang.)
class Signal {
 public:
  void raise() {
    {
      const std::lock_guard lock(mutex_);
      raised_ = true;
    }
    raised_changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    raised_changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable raised_changed_;
  bool raised_ = false;
};

std::vector<std::pair<std::size_t, bool>> all_succeeded(std::size_t jobs) {
  std::vector<std::pair<std::size_t, bool>> reports;
  for (std::size_t job = 0; job < jobs; ++job) {
    reports.emplace_back(job, true);
  }
  return reports;
}

TEST(PipelineWorkers, JobsFinishedOutOfTurnAreReportedInTurn) {
  SKIP_ON_ONE_CORE();
  struct Case {
    unsigned workers;
    std::size_t slots;
  };
  // Job 0 finishes only after the last job of its first round of slots has: every other worker
  // gets through the jobs after it meanwhile. With fewer slots than jobs, the later jobs wait for
  // slots that only reporting frees.
  for (const Case c : {Case{2, 8}, Case{4, 8}, Case{2, 3}, Case{3, 4}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.slots) + " slots");
    constexpr std::size_t JOBS = 12;
    const std::size_t overtaking = c.slots - 1;
    Signal overtaken;
    JobRecord record(c.slots);
    OrderedPipeline pipeline(c.slots, c.workers, record.callbacks([&](std::size_t job) {
      if (job == 0) {
        overtaken.wait();
      } else if (job == overtaking) {
        overtaken.raise();
      }
      return true;
    }));
    ASSERT_EQ(pipeline.workers(), c.workers);
    for (std::size_t job = 0; job < JOBS; ++job) {
      ASSERT_TRUE(record.hand_out(pipeline, job));
    }
    EXPECT_TRUE(pipeline.finish());
    EXPECT_EQ(record.reported(), all_succeeded(JOBS));
    EXPECT_TRUE(record.undone().empty());
  }
}

TEST(OrderedPipeline, WithoutWorkersEachJobRunsAndIsReportedAsItIsHandedOut) {
  std::vector<std::string> events;
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t next = 0;
  OrderedPipeline pipeline(
      1, 0,
      {[&](std::size_t slot, unsigned worker) {
         EXPECT_EQ(std::this_thread::get_id(), caller);
         EXPECT_EQ(slot, 0U);
         EXPECT_EQ(worker, 0U);
         events.push_back("run " + std::to_string(next));
         return next != 2;
       },
       [&](std::size_t /*slot*/, bool succeeded) {
         events.push_back((succeeded ? "ok " : "failed ") + std::to_string(next));
       },
       [&](std::size_t /*slot*/) { events.emplace_back("undo"); }});
  EXPECT_EQ(pipeline.workers(), 0U);
  for (; pipeline.free_slot(); ++next) {
    events.push_back("hand out " + std::to_string(next));
    pipeline.hand_out();
  }
  EXPECT_FALSE(pipeline.finish());
  EXPECT_EQ(events, (std::vector<std::string>{"hand out 0", "run 0", "ok 0", "hand out 1", "run 1",
                                              "ok 1", "hand out 2", "run 2", "failed 2"}));
}

// Job 1 fails at once while job 0 holds its worker until job 2 has started on another: job 2 is
// busy when the failure comes to be reported. Nothing after job 1 is reported; each later job
// either never runs or is undone after it ran.
TEST(PipelineWorkers, AFailureEndsTheReportsAndUndoesTheLaterJobsThatRan) {
  SKIP_ON_ONE_CORE();
  for (const unsigned workers : {2U, 3U}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    constexpr std::size_t JOBS = 6;
    Signal later_job_started;
    JobRecord record(8);
    OrderedPipeline pipeline(8, workers, record.callbacks([&](std::size_t job) {
      if (job == 0) {
        later_job_started.wait();
      } else if (job == 2) {
        later_job_started.raise();
      }
      return job != 1;
    }));
    // The failure may show while the jobs are handed out, which then stops.
    for (std::size_t job = 0; job < JOBS && record.hand_out(pipeline, job); ++job) {
    }
    EXPECT_FALSE(pipeline.finish());
    EXPECT_FALSE(pipeline.free_slot().has_value());
    EXPECT_EQ(record.reported(),
              (std::vector<std::pair<std::size_t, bool>>{{0, true}, {1, false}}));
    std::set<std::size_t> later_ran = record.ran();
    later_ran.erase(0);
    later_ran.erase(1);
    EXPECT_TRUE(later_ran.contains(2));
    EXPECT_EQ(record.undone(), later_ran);
    // A job dropped at the failure never runs afterwards.
    const std::size_t ran_by_then = record.ran().size();
    EXPECT_FALSE(pipeline.finish());
    EXPECT_EQ(record.ran().size(), ran_by_then);
  }
}

}  // namespace
