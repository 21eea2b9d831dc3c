// Items read one at a time in their order, each written by the thread that read it, and reported in
// their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How an item ended.
enum class ItemOutcome : std::uint8_t { WRITTEN, READ_FAILED, WRITE_FAILED };

// What an ordered run does with its items, numbered from 0. `thread` counts the run's threads from
// 0, the calling thread being 0, so that each thread can keep buffers of its own.
struct OrderedWork {
  // Reads an item. Items are read one at a time and in their order, whichever thread reads them:
  // the next read begins after this one has returned. Returns false when the read failed; no later
  // item is read then.
  std::function<bool(std::uint64_t item, unsigned thread)> read;
  // Writes the item the thread has just read, while other threads read and write the next ones.
  // Returns whether it succeeded.
  std::function<bool(std::uint64_t item, unsigned thread)> write;
  // Reports an item, one item at a time and in their order (on whichever thread finished it or a
  // later one): every item up to and including the first that failed, none after it.
  std::function<void(std::uint64_t item, ItemOutcome outcome)> report;
  // Undoes the write of an item after the first failure, whether the write succeeded or not, once
  // it has ended; items after the failure that were never written are not given.
  std::function<void(std::uint64_t item)> undo;
};

// Runs the items [0, count) on up to `threads` threads, the calling thread among them (fewer when
// the system starts no more). Each thread in turn takes the next item, reads it and, no longer
// holding the turn, writes it: the frames of a file are read in file order while their images are
// written side by side. An item is read only while it lies fewer than `window` (at least 1) items
// after the first one not yet reported, so that a slow item keeps the others from running far
// ahead. With one thread each item is read, written and reported before the next is read. Returns
// true when every item was written; it returns once every thread has ended.
[[nodiscard]] bool run_ordered(std::uint64_t count, unsigned threads, std::size_t window,
                               const OrderedWork& work);
