/*
 * Reads rows of one frame by cutting them into bands that are read and widened side by side, each
 * into its own part of values. The number of bands follows from the bytes to read, the threads
 * allowed and the rows asked for. Bands share the source and index, while each has a status slot
 * that is searched once the run is over.
 */
#include "source/frame_bands.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/ordered_run.hpp"

SourceStatus read_frame_in_bands(const ByteSource& source, const FrameIndex& index,
                                 std::uint64_t frame, RowRange rows,
                                 std::span<std::uint16_t> values, unsigned threads) {
  const std::optional<FramePlace> place = frame_place(index, frame);
  const std::optional<std::int64_t> count = row_values(index, rows);
  // A request that does not fit goes to the plain read, which gives the status. Zero rows go there
  // too, since the code below divides by rows.count.
  if (!place || !count || static_cast<std::int64_t>(values.size()) != *count || rows.count == 0) {
    std::vector<ValueScratch> one(1);
    return read_frame_values(source, index, frame, rows, values, one.front());
  }
  // An average taken from the stored size of the frame, kept at 1 or more; it only steers how many
  // bands are made.
  const std::int64_t row_bytes =
      std::max<std::int64_t>(place->pixel_bytes / index.shape->height, 1);
  const std::int64_t by_size = std::max<std::int64_t>(rows.count * row_bytes / MIN_BAND_BYTES, 1);
  // The smallest limit wins: enough bytes for 3 bands, 8 threads and 100 rows give 3 bands. A
  // thread count of 0 is taken as 1.
  const auto bands = static_cast<std::int64_t>(
      std::min<std::int64_t>({by_size, std::max(threads, 1U), rows.count}));
  const std::int64_t band_rows = (rows.count + bands - 1) / bands;
  const auto row_width = static_cast<std::size_t>(*count / rows.count);
  std::vector<ValueScratch> scratch;
  std::vector<SourceStatus> statuses;
  try {
    scratch.resize(static_cast<std::size_t>(bands));
    // Starting from OK means that a band which never runs is not taken for a failed one.
    statuses.resize(static_cast<std::size_t>(bands), SourceStatus::OK);
  } catch (const std::bad_alloc&) {
    return SourceStatus::NO_MEMORY;
  }
  OrderedWork work;
  // The index places the frame: nothing is read in turn, and every band side by side.
  work.read = [](std::uint64_t /*band*/, unsigned /*thread*/) { return ItemRead::READ; };
  work.write = [&](std::uint64_t band, unsigned thread, WriteTurn /*turn*/) {
    const std::int64_t first = static_cast<std::int64_t>(band) * band_rows;
    const RowRange part{rows.first + first, std::min(band_rows, rows.count - first)};
    const auto at = static_cast<std::size_t>(first) * row_width;
    SourceStatus& status = statuses[static_cast<std::size_t>(band)];
    // Scratch belongs to the thread and status to the band, so bands running at once share
    // neither.
    status = read_frame_values(source, index, frame, part,
                               values.subspan(at, static_cast<std::size_t>(part.count) * row_width),
                               scratch[thread]);
    return status == SourceStatus::OK ? ItemWrite::WRITTEN : ItemWrite::FAILED;
  };
  work.report = [](std::uint64_t /*band*/, ItemOutcome /*outcome*/) {};
  work.undo = [](std::uint64_t /*band*/) {};
  work.rewind = [](std::uint64_t /*band*/) {};
  static_cast<void>(run_ordered(static_cast<std::uint64_t>(bands), static_cast<unsigned>(bands),
                                static_cast<std::size_t>(bands), 1, work));
  // Searching in band order returns the failure nearest the top of the rows, whichever band failed
  // first in time.
  const auto failed = std::find_if(statuses.begin(), statuses.end(),
                                   [](SourceStatus status) { return status != SourceStatus::OK; });
  return failed == statuses.end() ? SourceStatus::OK : *failed;
}
