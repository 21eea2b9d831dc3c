// Items read one at a time in their order, each written by the thread that read it, and reported in
// their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The entry of an item in a ring of `size` entries, such as the buffers of a batch: item % size,
// an index on every build.
[[nodiscard]] constexpr std::size_t ring_slot(std::uint64_t item, std::size_t size) {
  return static_cast<std::size_t>(item % size);
}

// How an item ended. LEFT_UNWRITTEN: read with others in one turn and left unwritten after the
// write of one before it failed; never reported, as that one comes first.
enum class ItemOutcome : std::uint8_t { WRITTEN, READ_FAILED, WRITE_FAILED, LEFT_UNWRITTEN };

// How a read ended: STOPPED when no more items are to be read (an interruption): nothing was read,
// and the item is neither written nor reported.
enum class ItemRead : std::uint8_t { READ, FAILED, STOPPED };

// When an item is written. IN_TURN: every item before it is written and reported and no later one
// is begun, as when one item is written after the other. AHEAD: while other items, earlier and
// later, are being written.
enum class WriteTurn : std::uint8_t { IN_TURN, AHEAD };

// How a write ended. NEEDS_TURN: an item that may not be written ahead of its turn, and nothing
// was done; never the end of a write in turn.
enum class ItemWrite : std::uint8_t { WRITTEN, FAILED, NEEDS_TURN };

// What an ordered run does with its items, numbered from 0. `thread` counts the run's threads from
// 0, the calling thread being 0, so that each thread can keep buffers of its own; the items a
// thread takes in one turn are consecutive, at most `batch` of them, and all written before it
// takes more, so that item % batch tells their buffers apart.
struct OrderedWork {
  // Reads an item. Items are read one at a time and in their order, whichever thread reads them:
  // the next read begins after this one has returned. No later item is read after a failure or a
  // stop.
  std::function<ItemRead(std::uint64_t item, unsigned thread)> read;
  // Writes the item the thread has just read, ahead of its turn while other threads read and write
  // the next ones, or in its turn.
  std::function<ItemWrite(std::uint64_t item, unsigned thread, WriteTurn turn)> write;
  // Reports an item, one item at a time and in their order (on whichever thread finished it or a
  // later one): every item up to and including the first that failed, none after it.
  std::function<void(std::uint64_t item, ItemOutcome outcome)> report;
  // Undoes a write ahead of its turn, whether it succeeded or not, once it has ended: after the
  // first failure for the items after it, and for the items after one that is written again in its
  // turn.
  std::function<void(std::uint64_t item)> undo;
  // The next read is of `item`, which was read before: the items from it on are read again.
  std::function<void(std::uint64_t item)> rewind;
  // What has to be done to the items written in their order, one after the other, as the pages of
  // one file: run for each item written, one at a time and in their order, just before its report
  // and on the same thread. An item whose sink fails is reported WRITE_FAILED, and no later item
  // is sunk. As an item is read only while it lies fewer than `window` items after the first one
  // not yet reported, what a write leaves for the sink may wait in a ring of `window` entries
  // (item % window). None: nothing is done in order but the reports.
  std::function<bool(std::uint64_t item)> sink{};
};

// Runs the items [0, count) on up to `threads` threads, the calling thread among them (fewer when
// the system starts no more). Each thread in turn takes the next items, up to `batch` of them (at
// least 1), reads them and, no longer holding the turn, writes them ahead of their turn: the
// frames of a file are read in file order while their images are written side by side, and many
// small frames cost few turns. An item is read only while it lies fewer than `window` (at least 1)
// items after the first one not yet reported, so that a slow item keeps the others from running
// far ahead.
//
// A write ahead that fails or needs its turn is done once more in its turn, as one thread would do
// it: the items after it are left to end and are undone, then it is written alone, the items after
// it are read again, and from there on every item is written in its turn. So the reports, and
// whatever an item in its turn leaves, are those of one thread. With one thread every item is
// written in its turn. Returns true when every item was written; it returns once every thread has
// ended.
[[nodiscard]] bool run_ordered(std::uint64_t count, unsigned threads, std::size_t window,
                               std::size_t batch, const OrderedWork& work);
