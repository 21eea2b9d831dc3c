// The ordered run on its own: items held back on purpose end out of turn, and what is reported must
// still come in turn, up to the first failure and nothing after it. The suite OrderedRunThreads
// starts threads; the Windows i686 suite leaves it out (see .ci/run).
#include "app/ordered_run.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<std::uint64_t, ItemOutcome>;

// What the callbacks of one run saw. `read` and `write` decide each item's fate; the record keeps
// the reports in order, the items written and undone, and checks the run's promises as it goes.
class RunRecord {
 public:
  RunRecord(std::size_t window, std::function<bool(std::uint64_t)> read,
            std::function<bool(std::uint64_t)> write)
      : window_(window), read_(std::move(read)), write_(std::move(write)) {}

  OrderedWork work() {
    return {[this](std::uint64_t item, unsigned /*thread*/) {
              {
                const std::lock_guard lock(mutex_);
                EXPECT_LT(item, reports_.size() + window_) << "read beyond the window";
                EXPECT_EQ(item, reads_++) << "read out of order";
              }
              return read_(item);
            },
            [this](std::uint64_t item, unsigned /*thread*/) {
              const bool written = write_(item);
              const std::lock_guard lock(mutex_);
              written_.insert(item);
              return written;
            },
            [this](std::uint64_t item, ItemOutcome outcome) {
              const std::lock_guard lock(mutex_);
              reports_.emplace_back(item, outcome);
            },
            [this](std::uint64_t item) {
              const std::lock_guard lock(mutex_);
              EXPECT_TRUE(written_.contains(item)) << "item " << item << " undone before its end";
              EXPECT_TRUE(undone_.insert(item).second) << "item " << item << " undone twice";
            }};
  }

  [[nodiscard]] std::vector<Report> reports() {
    const std::lock_guard lock(mutex_);
    return reports_;
  }
  [[nodiscard]] std::uint64_t reads() {
    const std::lock_guard lock(mutex_);
    return reads_;
  }
  // The items written after the first `reported` ones.
  [[nodiscard]] std::set<std::uint64_t> written_after(std::uint64_t reported) {
    const std::lock_guard lock(mutex_);
    return {written_.upper_bound(reported - 1), written_.end()};
  }
  [[nodiscard]] std::set<std::uint64_t> undone() {
    const std::lock_guard lock(mutex_);
    return undone_;
  }

 private:
  const std::size_t window_;
  std::function<bool(std::uint64_t)> read_;
  std::function<bool(std::uint64_t)> write_;
  std::mutex mutex_;
  std::uint64_t reads_ = 0;
  std::vector<Report> reports_;
  std::set<std::uint64_t> written_;
  std::set<std::uint64_t> undone_;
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

std::vector<Report> all_written(std::uint64_t items) {
  std::vector<Report> reports;
  for (std::uint64_t item = 0; item < items; ++item) {
    reports.emplace_back(item, ItemOutcome::WRITTEN);
  }
  return reports;
}

TEST(OrderedRun, OneThreadReadsWritesAndReportsEachItemBeforeTheNext) {
  struct Case {
    const char* what;
    std::uint64_t read_fails;
    std::uint64_t write_fails;
    std::vector<std::string> events;
  };
  constexpr std::uint64_t NONE = 99;
  const Case cases[] = {
      {"every item written",
       NONE,
       NONE,
       {"read 0", "write 0", "report 0", "read 1", "write 1", "report 1", "read 2", "write 2",
        "report 2"}},
      {"item 1 not written",
       NONE,
       1,
       {"read 0", "write 0", "report 0", "read 1", "write 1", "report 1 write failed"}},
      {"item 1 not read",
       1,
       NONE,
       {"read 0", "write 0", "report 0", "read 1", "report 1 read failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    const auto on_caller = [&](const std::string& event) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      events.push_back(event);
    };
    const OrderedWork work{[&](std::uint64_t item, unsigned thread) {
                             EXPECT_EQ(thread, 0U);
                             on_caller("read " + std::to_string(item));
                             return item != c.read_fails;
                           },
                           [&](std::uint64_t item, unsigned thread) {
                             EXPECT_EQ(thread, 0U);
                             on_caller("write " + std::to_string(item));
                             return item != c.write_fails;
                           },
                           [&](std::uint64_t item, ItemOutcome outcome) {
                             const char* how = outcome == ItemOutcome::WRITTEN ? ""
                                               : outcome == ItemOutcome::READ_FAILED
                                                   ? " read failed"
                                                   : " write failed";
                             on_caller("report " + std::to_string(item) + how);
                           },
                           [&](std::uint64_t item) { on_caller("undo " + std::to_string(item)); }};
    EXPECT_EQ(run_ordered(3, 1, 1, work), c.read_fails == NONE && c.write_fails == NONE);
    EXPECT_EQ(events, c.events);
  }
}

TEST(OrderedRun, NoItemsAreAllWritten) {
  RunRecord record(
      4, [](std::uint64_t) { return true; }, [](std::uint64_t) { return true; });
  EXPECT_TRUE(run_ordered(0, 1, 4, record.work()));
  EXPECT_EQ(record.reads(), 0U);
}

// Item 0's write ends only once the last item the window lets be read beside it is being written:
// the other threads read and write every item up to it meanwhile, and wait for item 0's report
// before they read further.
TEST(OrderedRunThreads, ItemsEndedOutOfTurnAreReportedInTurnAndNoneIsReadBeyondTheWindow) {
  struct Case {
    unsigned threads;
    std::size_t window;
  };
  for (const Case c : {Case{2, 4}, Case{2, 8}, Case{3, 5}, Case{4, 8}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, window " + std::to_string(c.window));
    constexpr std::uint64_t ITEMS = 20;
    const std::uint64_t last_beside_first = c.window - 1;
    Signal overtaken;
    RunRecord record(
        c.window, [](std::uint64_t) { return true; },
        [&](std::uint64_t item) {
          if (item == 0) {
            overtaken.wait();
          } else if (item == last_beside_first) {
            overtaken.raise();
          }
          return true;
        });
    EXPECT_TRUE(run_ordered(ITEMS, c.threads, c.window, record.work()));
    EXPECT_EQ(record.reports(), all_written(ITEMS));
    EXPECT_TRUE(record.undone().empty());
  }
}

// Item 1's write fails only once item 2's has ended and item 3's has begun, and item 3's ends only
// after the failure is reported: two later items are written when it shows, one ended and one still
// busy. Nothing after item 1 is reported, and every later item written is undone, once.
TEST(OrderedRunThreads, AWriteFailureEndsTheReportsAndUndoesTheLaterItemsWritten) {
  for (const unsigned threads : {2U, 3U, 4U}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Signal item_2_ended;
    Signal item_3_begun;
    Signal failure_reported;
    RunRecord record(
        8, [](std::uint64_t) { return true; },
        [&](std::uint64_t item) {
          switch (item) {
            case 1:
              item_2_ended.wait();
              item_3_begun.wait();
              return false;
            case 2:
              item_2_ended.raise();
              return true;
            case 3:
              item_3_begun.raise();
              failure_reported.wait();
              return true;
            default:
              return true;
          }
        });
    OrderedWork work = record.work();
    work.report = [report = work.report, &failure_reported](std::uint64_t item,
                                                            ItemOutcome outcome) {
      report(item, outcome);
      if (outcome != ItemOutcome::WRITTEN) {
        failure_reported.raise();
      }
    };
    EXPECT_FALSE(run_ordered(8, threads, 8, work));
    EXPECT_EQ(record.reports(),
              (std::vector<Report>{{0, ItemOutcome::WRITTEN}, {1, ItemOutcome::WRITE_FAILED}}));
    const std::set<std::uint64_t> written_later = record.written_after(2);
    EXPECT_TRUE(written_later.contains(2) && written_later.contains(3));
    EXPECT_EQ(record.undone(), written_later);
  }
}

// Item 3 cannot be read while the items before it are still being written: item 0's write (and,
// in the second case, item 1's failing one) waits for the read's failure. The read failure is
// reported after the items before it, and not at all when one of their writes failed; no item
// after it is ever read, and item 2, written after a failed write, is undone.
TEST(OrderedRunThreads, AReadFailureWaitsForTheItemsBeforeItAndIsReportedOnlyIfTheyAllWereWritten) {
  struct Case {
    const char* what;
    std::uint64_t write_fails;
    std::vector<unsigned> threads;
    std::vector<Report> reports;
    std::set<std::uint64_t> undone;
  };
  constexpr std::uint64_t NONE = 99;
  const Case cases[] = {
      {"every write succeeds",
       NONE,
       {2, 3},
       {{0, ItemOutcome::WRITTEN},
        {1, ItemOutcome::WRITTEN},
        {2, ItemOutcome::WRITTEN},
        {3, ItemOutcome::READ_FAILED}},
       {}},
      // Items 0 and 1 hold two threads, so a third reads item 3.
      {"item 1's write fails",
       1,
       {3, 4},
       {{0, ItemOutcome::WRITTEN}, {1, ItemOutcome::WRITE_FAILED}},
       {2}},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : c.threads) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      Signal read_failed;
      RunRecord record(
          8,
          [&](std::uint64_t item) {
            if (item == 3) {
              read_failed.raise();
              return false;
            }
            return true;
          },
          [&](std::uint64_t item) {
            if (item == 0 || item == c.write_fails) {
              read_failed.wait();
            }
            return item != c.write_fails;
          });
      EXPECT_FALSE(run_ordered(8, threads, 8, record.work()));
      EXPECT_EQ(record.reports(), c.reports);
      EXPECT_EQ(record.reads(), 4U);
      EXPECT_EQ(record.undone(), c.undone);
    }
  }
}

}  // namespace
