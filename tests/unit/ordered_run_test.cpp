// The ordered run on its own: items held back on purpose end out of turn, and what is reported must
// still come in turn, up to the first failure and nothing after it. The suite OrderedRunThreads
// starts threads; the Windows i686 suite leaves it out (see .ci/run).
#include "platform/ordered_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Report = std::pair<std::uint64_t, ItemOutcome>;

// What the callbacks of one run saw. `read` and `write` decide each item's fate; the record keeps
// the reports in order, the writes, the items undone and the rewinds, and checks the run's promises
// as it goes.
class RunRecord {
 public:
  using Read = std::function<ItemRead(std::uint64_t)>;
  using Write = std::function<ItemWrite(std::uint64_t, WriteTurn)>;

  RunRecord(std::size_t window, Read read, Write write)
      : window_(window), read_(std::move(read)), write_(std::move(write)) {}

  OrderedWork work() {
    return {[this](std::uint64_t item, unsigned /*thread*/) {
              {
                const std::lock_guard lock(mutex_);
                EXPECT_LT(item, reports_.size() + window_) << "read beyond the window";
                EXPECT_EQ(item, next_read_++) << "read out of order";
                ++reads_;
              }
              return read_(item);
            },
            [this](std::uint64_t item, unsigned /*thread*/, WriteTurn turn) {
              const ItemWrite written = write_(item, turn);
              const std::lock_guard lock(mutex_);
              if (turn == WriteTurn::IN_TURN) {
                EXPECT_EQ(item, reports_.size()) << "written in turn before the items before it";
                EXPECT_NE(written, ItemWrite::NEEDS_TURN);
              }
              writes_.emplace_back(item, turn);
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
            },
            [this](std::uint64_t item) {
              const std::lock_guard lock(mutex_);
              EXPECT_LT(item, next_read_) << "rewound to an item not read";
              next_read_ = item;
              rewinds_.push_back(item);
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
  [[nodiscard]] std::vector<std::uint64_t> rewinds() {
    const std::lock_guard lock(mutex_);
    return rewinds_;
  }
  // The items written in their turn, in the order of their writes.
  [[nodiscard]] std::vector<std::uint64_t> written_in_turn() {
    const std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> items;
    for (const auto& [item, turn] : writes_) {
      if (turn == WriteTurn::IN_TURN) {
        items.push_back(item);
      }
    }
    return items;
  }

 private:
  const std::size_t window_;
  Read read_;
  Write write_;
  std::mutex mutex_;
  std::uint64_t next_read_ = 0;
  std::uint64_t reads_ = 0;
  std::vector<Report> reports_;
  std::vector<std::pair<std::uint64_t, WriteTurn>> writes_;
  std::set<std::uint64_t> written_;
  std::set<std::uint64_t> undone_;
  std::vector<std::uint64_t> rewinds_;
};

ItemRead read_all(std::uint64_t /*item*/) {
  return ItemRead::READ;
}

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
    std::uint64_t read_ends;
    ItemRead read_end;
    std::uint64_t write_fails;
    std::vector<std::string> events;
  };
  constexpr std::uint64_t NONE = 99;
  const Case cases[] = {
      {"every item written",
       NONE,
       ItemRead::READ,
       NONE,
       {"read 0", "write 0", "report 0", "read 1", "write 1", "report 1", "read 2", "write 2",
        "report 2"}},
      {"item 1 not written",
       NONE,
       ItemRead::READ,
       1,
       {"read 0", "write 0", "report 0", "read 1", "write 1", "report 1 write failed"}},
      {"item 1 not read",
       1,
       ItemRead::FAILED,
       NONE,
       {"read 0", "write 0", "report 0", "read 1", "report 1 read failed"}},
      {"reading stopped at item 1",
       1,
       ItemRead::STOPPED,
       NONE,
       {"read 0", "write 0", "report 0", "read 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> events;
    const auto on_caller = [&](const std::string& event) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      events.push_back(event);
    };
    const OrderedWork work{
        [&](std::uint64_t item, unsigned thread) {
          EXPECT_EQ(thread, 0U);
          on_caller("read " + std::to_string(item));
          return item == c.read_ends ? c.read_end : ItemRead::READ;
        },
        [&](std::uint64_t item, unsigned thread, WriteTurn turn) {
          EXPECT_EQ(thread, 0U);
          EXPECT_EQ(turn, WriteTurn::IN_TURN);
          on_caller("write " + std::to_string(item));
          return item == c.write_fails ? ItemWrite::FAILED : ItemWrite::WRITTEN;
        },
        [&](std::uint64_t item, ItemOutcome outcome) {
          const char* how = outcome == ItemOutcome::WRITTEN       ? ""
                            : outcome == ItemOutcome::READ_FAILED ? " read failed"
                                                                  : " write failed";
          on_caller("report " + std::to_string(item) + how);
        },
        [&](std::uint64_t item) { on_caller("undo " + std::to_string(item)); },
        [&](std::uint64_t item) { on_caller("rewind " + std::to_string(item)); }};
    EXPECT_EQ(run_ordered(3, 1, 1, 4, work), c.read_ends == NONE && c.write_fails == NONE);
    EXPECT_EQ(events, c.events);
  }
}

TEST(OrderedRun, NoItemsAreAllWritten) {
  RunRecord record(4, read_all, [](std::uint64_t, WriteTurn) { return ItemWrite::WRITTEN; });
  EXPECT_TRUE(run_ordered(0, 1, 4, 1, record.work()));
  EXPECT_EQ(record.reads(), 0U);
}

// Item 0's write ends only once the last item the window lets be read beside it is being written:
// the other threads read and write every item up to it meanwhile (in batches where they take
// several a turn), and wait for item 0's report before they read further.
TEST(OrderedRunThreads, ItemsEndedOutOfTurnAreReportedInTurnAndNoneIsReadBeyondTheWindow) {
  struct Case {
    unsigned threads;
    std::size_t window;
    std::size_t batch;
  };
  for (const Case c :
       {Case{2, 4, 1}, Case{2, 8, 1}, Case{3, 5, 1}, Case{4, 8, 1}, Case{2, 8, 3}, Case{3, 8, 2}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, window " + std::to_string(c.window) +
                 ", batch " + std::to_string(c.batch));
    constexpr std::uint64_t ITEMS = 20;
    const std::uint64_t last_beside_first = c.window - 1;
    Signal overtaken;
    RunRecord record(c.window, read_all, [&](std::uint64_t item, WriteTurn) {
      if (item == 0) {
        overtaken.wait();
      } else if (item == last_beside_first) {
        overtaken.raise();
      }
      return ItemWrite::WRITTEN;
    });
    EXPECT_TRUE(run_ordered(ITEMS, c.threads, c.window, c.batch, record.work()));
    EXPECT_EQ(record.reports(), all_written(ITEMS));
    EXPECT_TRUE(record.undone().empty());
    EXPECT_TRUE(record.written_in_turn().empty());
  }
}

// Item 1's write ahead fails (or is refused) only once item 2's has ended and item 3's has begun,
// and item 3's ends only after that: two later items are written when it shows, one ended and one
// still busy. Both are undone, once, and item 1 is written again in its turn, alone. Where that
// fails too, nothing after item 1 is reported or read again; where it succeeds, the items after it
// are read again from item 2 and each is written in its turn, as by one thread.
TEST(OrderedRunThreads, AWriteAheadThatFailsIsWrittenAgainInItsTurnAfterTheLaterItemsAreUndone) {
  struct Case {
    const char* what;
    ItemWrite ahead;
    ItemWrite in_turn;
  };
  constexpr std::uint64_t ITEMS = 8;
  const Case cases[] = {
      {"fails in its turn too", ItemWrite::FAILED, ItemWrite::FAILED},
      {"a filling disk: written in its turn", ItemWrite::FAILED, ItemWrite::WRITTEN},
      {"not to be written ahead", ItemWrite::NEEDS_TURN, ItemWrite::WRITTEN},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {3U, 4U}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      Signal item_2_ended;
      Signal item_3_begun;
      Signal item_1_ended_ahead;
      RunRecord record(8, read_all, [&](std::uint64_t item, WriteTurn turn) {
        if (turn == WriteTurn::IN_TURN) {
          return item == 1 ? c.in_turn : ItemWrite::WRITTEN;
        }
        switch (item) {
          case 1:
            item_2_ended.wait();
            item_3_begun.wait();
            item_1_ended_ahead.raise();
            return c.ahead;
          case 2:
            item_2_ended.raise();
            return ItemWrite::WRITTEN;
          case 3:
            item_3_begun.raise();
            item_1_ended_ahead.wait();
            return ItemWrite::WRITTEN;
          default:
            return ItemWrite::WRITTEN;
        }
      });
      const bool written = c.in_turn == ItemWrite::WRITTEN;
      EXPECT_EQ(run_ordered(ITEMS, threads, 8, 1, record.work()), written);
      const std::set<std::uint64_t> undone = record.undone();
      EXPECT_TRUE(undone.contains(2) && undone.contains(3));
      EXPECT_EQ(record.rewinds(), std::vector<std::uint64_t>{2});
      if (written) {
        EXPECT_EQ(record.reports(), all_written(ITEMS));
        EXPECT_EQ(record.written_in_turn(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
      } else {
        EXPECT_EQ(record.reports(),
                  (std::vector<Report>{{0, ItemOutcome::WRITTEN}, {1, ItemOutcome::WRITE_FAILED}}));
        EXPECT_EQ(record.written_in_turn(), std::vector<std::uint64_t>{1});
        EXPECT_EQ(undone, record.written_after(2));
      }
    }
  }
}

// Item 3's write ahead fails first and item 1's after it, each while the other is still being
// written: the earlier one is written again in its turn, item 3 is undone with the rest and read
// again.
TEST(OrderedRunThreads, AnEarlierItemToBeWrittenAgainGoesFirst) {
  Signal item_3_failed;
  RunRecord record(8, read_all, [&](std::uint64_t item, WriteTurn turn) {
    if (turn == WriteTurn::AHEAD && item == 3) {
      item_3_failed.raise();
      return ItemWrite::FAILED;
    }
    if (turn == WriteTurn::AHEAD && item == 1) {
      item_3_failed.wait();
      return ItemWrite::FAILED;
    }
    return ItemWrite::WRITTEN;
  });
  EXPECT_TRUE(run_ordered(6, 4, 8, 1, record.work()));
  EXPECT_EQ(record.reports(), all_written(6));
  EXPECT_EQ(record.written_in_turn(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(record.undone().contains(3));
  EXPECT_EQ(record.rewinds(), std::vector<std::uint64_t>{2});
}

// Item 3 cannot be read while the items before it are still being written: item 0's write (and,
// in the second case, item 1's failing one) waits for the read's failure. The read failure is
// reported after the items before it, and not at all when one of their writes failed, in its turn
// too; item 2, written ahead, is undone.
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
              return ItemRead::FAILED;
            }
            return ItemRead::READ;
          },
          [&](std::uint64_t item, WriteTurn) {
            if (item == 0 || item == c.write_fails) {
              read_failed.wait();
            }
            return item == c.write_fails ? ItemWrite::FAILED : ItemWrite::WRITTEN;
          });
      EXPECT_FALSE(run_ordered(8, threads, 8, 1, record.work()));
      EXPECT_EQ(record.reports(), c.reports);
      EXPECT_EQ(record.reads(), 4U);
      EXPECT_EQ(record.undone(), c.undone);
    }
  }
}

// Reading stops (an interruption) while earlier items are still being written: they end and are
// reported, and nothing after them is read, reported or undone.
TEST(OrderedRunThreads, AStoppedReadLetsTheItemsBeforeItEnd) {
  Signal stopped;
  RunRecord record(
      8,
      [&](std::uint64_t item) {
        if (item == 3) {
          stopped.raise();
          return ItemRead::STOPPED;
        }
        return ItemRead::READ;
      },
      [&](std::uint64_t item, WriteTurn) {
        if (item == 0) {
          stopped.wait();
        }
        return ItemWrite::WRITTEN;
      });
  EXPECT_FALSE(run_ordered(8, 3, 8, 1, record.work()));
  EXPECT_EQ(record.reports(), all_written(3));
  EXPECT_EQ(record.reads(), 4U);
  EXPECT_TRUE(record.undone().empty());
}

// Threads take three items a turn. A read failure inside a batch leaves the items read before it
// to be written and reported first; a write ahead that fails inside a batch leaves the rest of the
// batch unwritten, to be read again after the item is written in its turn.
TEST(OrderedRunThreads, ItemsTakenInBatchesKeepTheRulesOfSingleItems) {
  struct Case {
    const char* what;
    std::uint64_t read_fails;
    std::uint64_t ahead_fails;
    std::vector<Report> reports;
  };
  constexpr std::uint64_t NONE = 99;
  constexpr std::uint64_t ITEMS = 20;
  std::vector<Report> read_failure = all_written(10);
  read_failure.emplace_back(10, ItemOutcome::READ_FAILED);
  const Case cases[] = {
      {"every item written", NONE, NONE, all_written(ITEMS)},
      {"item 10 not read", 10, NONE, read_failure},
      {"item 7 written ahead fails, in its turn not", NONE, 7, all_written(ITEMS)},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {2U, 3U}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      RunRecord record(
          8,
          [&](std::uint64_t item) {
            return item == c.read_fails ? ItemRead::FAILED : ItemRead::READ;
          },
          [&](std::uint64_t item, WriteTurn turn) {
            return item == c.ahead_fails && turn == WriteTurn::AHEAD ? ItemWrite::FAILED
                                                                     : ItemWrite::WRITTEN;
          });
      EXPECT_EQ(run_ordered(ITEMS, threads, 8, 3, record.work()), c.read_fails == NONE);
      EXPECT_EQ(record.reports(), c.reports);
      if (c.ahead_fails != NONE) {
        std::vector<std::uint64_t> in_turn;
        for (std::uint64_t item = c.ahead_fails; item < ITEMS; ++item) {
          in_turn.push_back(item);
        }
        EXPECT_EQ(record.written_in_turn(), in_turn);
        EXPECT_EQ(record.rewinds(), std::vector<std::uint64_t>{c.ahead_fails + 1});
      } else {
        EXPECT_TRUE(record.written_in_turn().empty());
      }
    }
  }
}

// Items 0 to 2 are one batch: item 2 cannot be read, which stops the reading and lets the other
// thread leave, and then item 0's write ahead has to be done in its turn. The thread that writes it
// again reads item 1 and item 2 again after it, so that item 1 is written and item 2's failure is
// reported, as one thread would. (The pause gives the other thread the time to leave.)
TEST(OrderedRunThreads, AWriteAgainInTheBatchOfAFailedReadGoesOnWithTheItemsAfterIt) {
  RunRecord record(
      8, [](std::uint64_t item) { return item == 2 ? ItemRead::FAILED : ItemRead::READ; },
      [](std::uint64_t item, WriteTurn turn) {
        if (item == 0 && turn == WriteTurn::AHEAD) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return ItemWrite::NEEDS_TURN;
        }
        return ItemWrite::WRITTEN;
      });
  EXPECT_FALSE(run_ordered(3, 2, 8, 3, record.work()));
  EXPECT_EQ(record.reports(), (std::vector<Report>{{0, ItemOutcome::WRITTEN},
                                                   {1, ItemOutcome::WRITTEN},
                                                   {2, ItemOutcome::READ_FAILED}}));
  EXPECT_EQ(record.written_in_turn(), (std::vector<std::uint64_t>{0, 1}));
}

// The sink takes every item written in its order, from the ring entry its write filled, before
// the item is reported; whatever the threads and batches, no write reaches an entry whose item
// the sink has yet to take. A sink that fails is that item's failure: nothing after it is sunk,
// and the items written ahead of it are undone.
TEST(OrderedRunThreads, TheSinkTakesEachWrittenItemInOrderFromItsRingEntry) {
  struct Case {
    unsigned threads;
    std::size_t batch;
    std::uint64_t sink_fails;
  };
  constexpr std::uint64_t NONE = 99;
  constexpr std::uint64_t ITEMS = 40;
  constexpr std::size_t WINDOW = 6;
  for (const Case c : {Case{1, 1, NONE}, Case{2, 1, NONE}, Case{3, 2, NONE}, Case{2, 3, NONE},
                       Case{1, 1, 17}, Case{2, 1, 17}, Case{3, 2, 17}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, batch " + std::to_string(c.batch) +
                 ", sink fails at " + std::to_string(c.sink_fails));
    std::vector<std::uint64_t> ring(WINDOW, NONE);
    std::vector<std::uint64_t> sunk;
    RunRecord record(WINDOW, read_all, [&ring](std::uint64_t item, WriteTurn /*turn*/) {
      // Every fifth item is slow, so that the others run ahead to the window's end.
      if (item % 5 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ring[ring_slot(item, WINDOW)] = item;
      return ItemWrite::WRITTEN;
    });
    OrderedWork work = record.work();
    work.sink = [&](std::uint64_t item) {
      EXPECT_EQ(ring[ring_slot(item, WINDOW)], item) << "its entry was written over";
      EXPECT_EQ(record.reports().size(), item) << "sunk after its report or out of order";
      sunk.push_back(item);
      return item != c.sink_fails;
    };
    EXPECT_EQ(run_ordered(ITEMS, c.threads, WINDOW, c.batch, work), c.sink_fails == NONE);
    const std::uint64_t last = std::min(ITEMS - 1, c.sink_fails);
    std::vector<std::uint64_t> in_order(static_cast<std::size_t>(last) + 1);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(sunk, in_order);
    std::vector<Report> reports = all_written(last + 1);
    if (c.sink_fails != NONE) {
      reports.back().second = ItemOutcome::WRITE_FAILED;
    }
    EXPECT_EQ(record.reports(), reports);
    EXPECT_EQ(record.undone(), record.written_after(last + 1));
  }
}

}  // namespace
