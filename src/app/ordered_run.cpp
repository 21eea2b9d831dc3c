#include "app/ordered_run.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class OrderedRun {
 public:
  OrderedRun(std::uint64_t count, std::size_t window, const OrderedWork& work)
      : work_(work), count_(count), outcomes_(window) {}

  // One thread's part of the run: items read in its turns and written, until none is left.
  void take_turns(unsigned thread);

  [[nodiscard]] bool all_written() {
    const std::lock_guard lock(mutex_);
    return !failed_ && reported_ == count_;
  }

 private:
  [[nodiscard]] std::optional<ItemOutcome>& outcome_of(std::uint64_t item) {
    return outcomes_[static_cast<std::size_t>(item % outcomes_.size())];
  }
  std::optional<std::uint64_t> next_item();
  void finish(std::uint64_t item, ItemOutcome outcome);
  void report_in_order(std::unique_lock<std::mutex>& lock);
  void end_at_failure(std::uint64_t item, std::unique_lock<std::mutex>& lock);

  const OrderedWork& work_;
  const std::uint64_t count_;
  // Held by the thread whose turn it is to take and read the next item.
  std::mutex read_turn_;
  // Guards what follows.
  std::mutex mutex_;
  // Notified when reported_ grows or reading stops.
  std::condition_variable window_changed_;
  // How item n ended, at n % window, from its end until it is reported.
  std::vector<std::optional<ItemOutcome>> outcomes_;
  std::uint64_t next_read_ = 0;
  std::uint64_t reported_ = 0;
  // A thread is reporting items: any other that finishes one leaves it to that thread.
  bool reporting_ = false;
  // No item is read any more: a read failed, or a failure was reported.
  bool stopped_ = false;
  // The failure was reported: every item after it ends undone.
  bool failed_ = false;
};

void OrderedRun::take_turns(unsigned thread) {
  for (;;) {
    std::unique_lock turn(read_turn_);
    const std::optional<std::uint64_t> item = next_item();
    if (!item) {
      return;
    }
    const bool read = work_.read(*item, thread);
    if (!read) {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    turn.unlock();
    if (!read) {
      finish(*item, ItemOutcome::READ_FAILED);
      return;
    }
    finish(*item, work_.write(*item, thread) ? ItemOutcome::WRITTEN : ItemOutcome::WRITE_FAILED);
  }
}

// The next item to read, once it lies within the window; nullopt when reading has ended. Only the
// thread holding the read turn waits here, so the items before it are all being written or
// finished, and their reports come without it.
std::optional<std::uint64_t> OrderedRun::next_item() {
  std::unique_lock lock(mutex_);
  window_changed_.wait(lock, [this] {
    return stopped_ || next_read_ == count_ || next_read_ - reported_ < outcomes_.size();
  });
  if (stopped_ || next_read_ == count_) {
    return std::nullopt;
  }
  return next_read_++;
}

// Records how the item ended and reports what can be reported; after the failure it undoes the
// item instead.
void OrderedRun::finish(std::uint64_t item, ItemOutcome outcome) {
  std::unique_lock lock(mutex_);
  if (failed_) {
    lock.unlock();
    if (outcome != ItemOutcome::READ_FAILED) {
      work_.undo(item);
    }
    return;
  }
  outcome_of(item) = outcome;
  // The thread that ends the item next in turn reports it and every ended one after it; one
  // reporting already takes this item too.
  if (reporting_ || item != reported_) {
    return;
  }
  reporting_ = true;
  report_in_order(lock);
  reporting_ = false;
}

// Reports the items ended in an unbroken row from the first not reported. The report runs without
// the lock, so that the other threads go on meanwhile.
void OrderedRun::report_in_order(std::unique_lock<std::mutex>& lock) {
  while (!failed_ && reported_ < next_read_ && outcome_of(reported_)) {
    const std::uint64_t item = reported_;
    const ItemOutcome outcome = *outcome_of(item);
    lock.unlock();
    work_.report(item, outcome);
    lock.lock();
    outcome_of(item).reset();
    ++reported_;
    if (outcome != ItemOutcome::WRITTEN) {
      end_at_failure(item, lock);
    }
    window_changed_.notify_one();
  }
}

// No item after a failed one may leave a trace: none is read any more, those ended are undone
// here, and those still being written undo themselves as they end (see finish).
void OrderedRun::end_at_failure(std::uint64_t item, std::unique_lock<std::mutex>& lock) {
  failed_ = true;
  stopped_ = true;
  std::vector<std::uint64_t> written;
  for (std::uint64_t later = item + 1; later < next_read_; ++later) {
    const std::optional<ItemOutcome> outcome = outcome_of(later);
    if (outcome && *outcome != ItemOutcome::READ_FAILED) {
      written.push_back(later);
    }
  }
  lock.unlock();
  for (const std::uint64_t later : written) {
    work_.undo(later);
  }
  lock.lock();
}

}  // namespace

bool run_ordered(std::uint64_t count, unsigned threads, std::size_t window,
                 const OrderedWork& work) {
  OrderedRun run(count, window, work);
  std::vector<std::thread> others;
  others.reserve(threads > 1 ? threads - 1 : 0);
  for (unsigned thread = 1; thread < threads; ++thread) {
    try {
      others.emplace_back([&run, thread] { run.take_turns(thread); });
    } catch (const std::system_error&) {
      // The threads started do the work, with the calling thread always among them.
      break;
    }
  }
  run.take_turns(0);
  for (std::thread& other : others) {
    other.join();
  }
  return run.all_written();
}
