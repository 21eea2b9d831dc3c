#include "platform/ordered_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Tries at the read turn before a thread sleeps until it is free: some 20 to 100 microseconds,
// as long as the read of a few hundred KiB.
constexpr int TURN_SPINS = 1000;

// The items [first, end) for the thread holding the read turn, and how they are to be written.
struct TakenItems {
  std::uint64_t first;
  std::uint64_t end;
  WriteTurn turn;
};

// Whether the item's write was begun, so that there is something to undo.
bool was_begun(ItemOutcome outcome) {
  return outcome == ItemOutcome::WRITTEN || outcome == ItemOutcome::WRITE_FAILED;
}

class OrderedRun {
 public:
  OrderedRun(std::uint64_t count, std::size_t window, std::size_t batch, bool in_turn,
             const OrderedWork& work)
      : work_(work), count_(count), batch_(batch), outcomes_(window), in_turn_(in_turn) {}

  // One thread's part of the run: items read in its turns and written, until none is left.
  void take_turns(unsigned thread);

  [[nodiscard]] bool all_written() {
    const std::lock_guard lock(mutex_);
    return !failed_ && reported_ == count_;
  }

 private:
  [[nodiscard]] std::optional<ItemOutcome>& outcome_of(std::uint64_t item) {
    return outcomes_[ring_slot(item, outcomes_.size())];
  }
  std::unique_lock<std::mutex> take_read_turn();
  std::optional<TakenItems> next_items();
  [[nodiscard]] std::uint64_t read_ahead(const TakenItems& taken, unsigned thread);
  void write_ahead(std::uint64_t first, std::uint64_t end, unsigned thread);
  void stop_reading(std::uint64_t item, ItemRead read);
  void write_in_turn(std::uint64_t item, unsigned thread);
  void write_again_in_turn(std::uint64_t item, unsigned thread);
  [[nodiscard]] bool all_ended_after(std::uint64_t item);
  void start_again_after(std::uint64_t item, std::unique_lock<std::mutex>& lock);
  void finish(std::uint64_t item, ItemOutcome outcome);
  void report_in_order(std::unique_lock<std::mutex>& lock);
  void end_at_failure(std::uint64_t item, std::unique_lock<std::mutex>& lock);

  const OrderedWork& work_;
  const std::uint64_t count_;
  // The most items a thread takes in one turn when writing ahead.
  const std::uint64_t batch_;
  // Held by the thread whose turn it is to take and read the next item; when items are written in
  // their turn, held through the write too.
  std::mutex read_turn_;
  // Guards what follows.
  std::mutex mutex_;
  // Notified when reported_ grows, reading stops, or an item ends while one waits to be written
  // again.
  std::condition_variable changed_;
  // How item n ended, at n % window, from its end until it is reported.
  std::vector<std::optional<ItemOutcome>> outcomes_;
  std::uint64_t next_read_ = 0;
  std::uint64_t reported_ = 0;
  // Every item is written in its turn.
  bool in_turn_;
  // The first item whose write ahead has to be done again in its turn: no item is read meanwhile.
  std::optional<std::uint64_t> again_;
  // A thread is reporting items: any other that finishes one leaves it to that thread.
  bool reporting_ = false;
  // No item is read any more: a read failed or stopped, or a failure was reported.
  bool stopped_ = false;
  // The failure was reported: every item after it ends undone.
  bool failed_ = false;
};

// Tells the core that this thread spins, so that it spends less power and, on a core shared with
// another thread, less of that thread's time.
void pause_in_spin() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits for the read turn, spinning first: the turn is held for the read of a few items, often
// shorter than a thread's sleep and wake-up, and short turns that each cost a sleep made reading
// many small pieces slower on two threads than on one.
std::unique_lock<std::mutex> OrderedRun::take_read_turn() {
  std::unique_lock turn(read_turn_, std::defer_lock);
  for (int tries = 0; tries < TURN_SPINS; ++tries) {
    if (turn.try_lock()) {
      return turn;
    }
    pause_in_spin();
  }
  turn.lock();
  return turn;
}

void OrderedRun::take_turns(unsigned thread) {
  for (;;) {
    std::unique_lock turn = take_read_turn();
    const std::optional<TakenItems> taken = next_items();
    if (!taken) {
      return;
    }
    if (taken->turn == WriteTurn::IN_TURN) {
      const ItemRead read = work_.read(taken->first, thread);
      if (read != ItemRead::READ) {
        stop_reading(taken->first, read);
        return;
      }
      write_in_turn(taken->first, thread);
      continue;
    }
    const std::uint64_t read_end = read_ahead(*taken, thread);
    turn.unlock();
    // After a read that failed or stopped, the run goes on only when a write of this batch is done
    // again in its turn: the items after it are then read again, by this thread too, as the others
    // may have left at the stop.
    write_ahead(taken->first, read_end, thread);
  }
}

// The next items to read, as many as the batch and the window allow, once at least one lies
// within the window and no write waits to be done again; nullopt when reading has ended. Only the
// thread holding the read turn waits here, so the items before it are all being written or
// finished, and their reports come without it. Items in their turn are taken one at a time.
std::optional<TakenItems> OrderedRun::next_items() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    return stopped_ || next_read_ == count_ ||
           (!again_ && next_read_ - reported_ < outcomes_.size());
  });
  if (stopped_ || next_read_ == count_) {
    return std::nullopt;
  }
  const std::uint64_t in_window = reported_ + outcomes_.size() - next_read_;
  const std::uint64_t taken = in_turn_ ? 1 : std::min({batch_, in_window, count_ - next_read_});
  const TakenItems items{next_read_, next_read_ + taken,
                         in_turn_ ? WriteTurn::IN_TURN : WriteTurn::AHEAD};
  next_read_ = items.end;
  return items;
}

// Reads the items taken, up to the first whose read fails or stops; returns the end of those
// read.
std::uint64_t OrderedRun::read_ahead(const TakenItems& taken, unsigned thread) {
  for (std::uint64_t item = taken.first; item < taken.end; ++item) {
    const ItemRead read = work_.read(item, thread);
    if (read != ItemRead::READ) {
      stop_reading(item, read);
      return item;
    }
  }
  return taken.end;
}

// Writes the items read, each ahead of its turn. After one that fails or needs its turn, the rest
// are left unwritten (with nothing to undo; they are read again should the run go on), so that the
// items after it have all ended when it is written again.
void OrderedRun::write_ahead(std::uint64_t first, std::uint64_t end, unsigned thread) {
  for (std::uint64_t item = first; item < end; ++item) {
    if (work_.write(item, thread, WriteTurn::AHEAD) == ItemWrite::WRITTEN) {
      finish(item, ItemOutcome::WRITTEN);
      continue;
    }
    for (std::uint64_t later = item + 1; later < end; ++later) {
      finish(later, ItemOutcome::LEFT_UNWRITTEN);
    }
    write_again_in_turn(item, thread);
    return;
  }
}

// A failed read is reported in its turn; a stopped one was no read at all. No item after it is
// read, nor any taken with it.
void OrderedRun::stop_reading(std::uint64_t item, ItemRead read) {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (read == ItemRead::STOPPED) {
      next_read_ = item;
      changed_.notify_all();
      return;
    }
    next_read_ = item + 1;
  }
  finish(item, ItemOutcome::READ_FAILED);
}

// The caller holds the read turn: no later item is begun until this one has ended.
void OrderedRun::write_in_turn(std::uint64_t item, unsigned thread) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, item] { return reported_ == item || failed_; });
    if (failed_) {
      return;
    }
  }
  finish(item, work_.write(item, thread, WriteTurn::IN_TURN) == ItemWrite::WRITTEN
                   ? ItemOutcome::WRITTEN
                   : ItemOutcome::WRITE_FAILED);
}

// The write ahead failed or was refused: whatever the items written meanwhile changed (the space
// they took on a filling disk) is undone, and the item is written in its turn as one thread would
// write it. An earlier item that has to be written again takes precedence: this one is then undone
// and read again after it; after a reported failure it is undone for good.
void OrderedRun::write_again_in_turn(std::uint64_t item, unsigned thread) {
  std::unique_lock lock(mutex_);
  if (!again_ || item < *again_) {
    again_ = item;
    changed_.notify_all();
  }
  changed_.wait(lock, [this, item] {
    return again_ != item || failed_ || (reported_ == item && all_ended_after(item));
  });
  if (again_ != item || failed_) {
    lock.unlock();
    finish(item, ItemOutcome::WRITE_FAILED);
    return;
  }
  start_again_after(item, lock);
  lock.unlock();
  const ItemWrite written = work_.write(item, thread, WriteTurn::IN_TURN);
  finish(item, written == ItemWrite::WRITTEN ? ItemOutcome::WRITTEN : ItemOutcome::WRITE_FAILED);
  lock.lock();
  again_.reset();
  changed_.notify_all();
}

bool OrderedRun::all_ended_after(std::uint64_t item) {
  for (std::uint64_t later = item + 1; later < next_read_; ++later) {
    if (!outcome_of(later)) {
      return false;
    }
  }
  return true;
}

// Undoes the items after `item`, all of them ended, and has them read again; from here on every
// item is written in its turn. A read that failed or stopped after it is read again too.
void OrderedRun::start_again_after(std::uint64_t item, std::unique_lock<std::mutex>& lock) {
  std::vector<std::uint64_t> written;
  for (std::uint64_t later = item + 1; later < next_read_; ++later) {
    if (was_begun(*outcome_of(later))) {
      written.push_back(later);
    }
    outcome_of(later).reset();
  }
  const bool read_beyond = next_read_ > item + 1;
  next_read_ = item + 1;
  stopped_ = false;
  in_turn_ = true;
  lock.unlock();
  for (const std::uint64_t later : written) {
    work_.undo(later);
  }
  if (read_beyond) {
    work_.rewind(item + 1);
  }
  lock.lock();
}

// Records how the item ended and reports what can be reported; after the failure it undoes the
// item instead.
void OrderedRun::finish(std::uint64_t item, ItemOutcome outcome) {
  std::unique_lock lock(mutex_);
  if (failed_) {
    lock.unlock();
    if (was_begun(outcome)) {
      work_.undo(item);
    }
    return;
  }
  outcome_of(item) = outcome;
  if (again_) {
    changed_.notify_all();
  }
  // The thread that ends the item next in turn reports it and every ended one after it; one
  // reporting already takes this item too.
  if (reporting_ || item != reported_) {
    return;
  }
  reporting_ = true;
  report_in_order(lock);
  reporting_ = false;
}

// Sinks and reports the items ended in an unbroken row from the first not reported (one that
// waits to be written again has not ended). Both run without the lock, so that the other threads
// go on reading and writing the next items meanwhile.
void OrderedRun::report_in_order(std::unique_lock<std::mutex>& lock) {
  while (!failed_ && reported_ < next_read_ && outcome_of(reported_)) {
    const std::uint64_t item = reported_;
    ItemOutcome outcome = *outcome_of(item);
    lock.unlock();
    if (outcome == ItemOutcome::WRITTEN && work_.sink && !work_.sink(item)) {
      outcome = ItemOutcome::WRITE_FAILED;
    }
    work_.report(item, outcome);
    lock.lock();
    outcome_of(item).reset();
    ++reported_;
    if (outcome != ItemOutcome::WRITTEN) {
      end_at_failure(item, lock);
    }
    changed_.notify_all();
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
    if (outcome && was_begun(*outcome)) {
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

bool run_ordered(std::uint64_t count, unsigned threads, std::size_t window, std::size_t batch,
                 const OrderedWork& work) {
  OrderedRun run(count, window, std::max<std::size_t>(batch, 1), threads <= 1, work);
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
