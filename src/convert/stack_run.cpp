#include "convert/stack_run.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "convert/output_check.hpp"
#include "convert/progress.hpp"
#include "convert/source_frames.hpp"
#include "platform/buffer.hpp"
#include "platform/console_text.hpp"
#include "platform/cores.hpp"
#include "platform/interruption.hpp"
#include "platform/ordered_run.hpp"
#include "platform/output_file.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/run_policy.hpp"

namespace {

// What went wrong in a pass over the frames.
struct PassFailure {
  bool reading = false;  // the input; otherwise the TIFF
  std::int64_t offset = 0;
  bool interrupted = false;  // nothing went wrong: the run was interrupted
};

constexpr PassFailure INTERRUPTED{.interrupted = true};

// Opens the stack's output, beside its name or, for a device, in it; false after saying why not.
bool open_stack_output(const std::string& name, Replacement& replacement) {
  std::optional<std::string> why = open_replacement(name, replacement);
  if (!why && replacement.temporary.empty()) {
    why = cannot_seek(replacement.stream.get());
  }
  if (why) {
    print_console(stderr, "quorvel-convert: cannot write %s: %s\n", name.c_str(), why->c_str());
  }
  return !why;
}

// The input as the passes read it: at offsets, from the index of its frames.
struct StackSource {
  std::optional<ByteSource> bytes;
  FrameIndex index;
};

// Reads the input's frames anew from their headers; false when it cannot be read at offsets or
// indexed.
bool index_input(const ConvertJob& job, StackSource& source) {
  source.bytes = stream_source(job.input);
  return source.bytes &&
         index_frames(*source.bytes, IndexWalk::GUESSING, source.index) == SourceStatus::OK;
}

// Where the read of a frame the index no longer holds failed, the file having changed since it
// was surveyed: at the damage that now ends the frames, or at the start when a frame before the
// job's first is gone too, as a walk to the first frame would fail.
std::int64_t missing_frame_offset(const FrameIndex& index, const ConvertJob& job) {
  return index.frames + 1 >= job.first && index.end ? index.end->offset : 0;
}

bool crop_fits(const std::optional<FrameCrop>& crop, const FrameShape& shape) {
  return !crop || (std::int64_t{crop->x} + crop->width <= shape.width &&
                   std::int64_t{crop->y} + crop->height <= shape.height);
}

// What a pass reads of each page's frame: its header and comment, its values, or both.
enum class PageParts : std::uint8_t { TAGS, VALUES, BOTH };

// A page read (and its values widened) ahead of its turn, until the TIFF takes it.
struct PageSlot {
  HIS_Header header;
  std::vector<std::uint16_t> values;  // the rows of the page, whole
  std::span<std::uint16_t> page;      // its values cut to the crop, in file byte order
  bool read = false;
  PassFailure failure;  // why the frame could not be read
};

// One pass over the job's pages on the ordered run: each group of pages (the run's item; one large
// frame, or as many small ones as a turn of the split takes) is read on whichever thread takes
// it, and the TIFF gets the pages in their order (to_tiff, in the run's sink), so that reading and
// widening overlap libtiff's work where a second core allows, and small frames cost the threads
// few turns. What the pass does and says is that of one thread: the pages of a group before one
// that cannot be read are written before its failure is told.
struct PagePass {
  const ConvertJob& job;
  const ByteSource& bytes;
  const FrameIndex& index;
  PageParts parts = PageParts::BOTH;
  // Memory that runs out is the TIFF's failure, not the input's.
  bool no_memory_unwritten = false;
  std::function<bool(const PageSlot& slot, std::uint64_t page)> to_tiff{};
  RowRange rows{};
  std::uint64_t group_pages = 1;
  std::vector<PageSlot> slots{};        // page % size
  std::vector<ValueScratch> scratch{};  // one a thread
  std::uint64_t pages = 0;
  RunPolicy policy{};
  std::optional<PassFailure> failure{};
};

PassFailure read_failure(const PagePass& pass, std::uint64_t page, SourceStatus status) {
  const std::optional<FramePlace> place =
      frame_place(pass.index, frame_of_page(pass.job, page) - 1);
  if (!place) {
    return {true, missing_frame_offset(pass.index, pass.job)};
  }
  if (status == SourceStatus::NO_MEMORY && pass.no_memory_unwritten) {
    return {};
  }
  return {true, place->header_offset};
}

// The page's values: the rows of the crop (or all), cut to its columns, as the TIFF takes them.
SourceStatus read_page_values(const PagePass& pass, std::uint64_t frame, PageSlot& slot,
                              ValueScratch& scratch) {
  const SourceStatus status =
      read_frame_values(pass.bytes, pass.index, frame, pass.rows, slot.values, scratch);
  if (status != SourceStatus::OK) {
    return status;
  }
  slot.page = slot.values;
  if (pass.job.crop) {
    const FrameShape shape = *pass.index.shape;
    const FrameCrop& crop = *pass.job.crop;
    slot.page =
        cropped_values(slot.page, {shape.type, shape.width, static_cast<std::int16_t>(crop.height)},
                       FrameCrop{crop.x, 0, crop.width, crop.height});
  }
  swap_file_order(slot.page);
  return SourceStatus::OK;
}

PageSlot& slot_of(PagePass& pass, std::uint64_t page) {
  return pass.slots[ring_slot(page, pass.slots.size())];
}

// The group's pages, from its first to the end of the pass.
std::uint64_t group_end(const PagePass& pass, std::uint64_t group) {
  return std::min(pass.pages, (group + 1) * pass.group_pages);
}

bool read_page(PagePass& pass, std::uint64_t page, unsigned thread) {
  PageSlot& slot = slot_of(pass, page);
  const std::uint64_t frame = frame_of_page(pass.job, page) - 1;
  SourceStatus status = SourceStatus::OK;
  if (pass.parts != PageParts::VALUES) {
    status = read_frame_header(pass.bytes, pass.index, frame, slot.header);
  }
  if (status == SourceStatus::OK && pass.parts != PageParts::TAGS) {
    status = read_page_values(pass, frame, slot, pass.scratch[thread]);
  }
  slot.read = status == SourceStatus::OK;
  if (!slot.read) {
    slot.failure = read_failure(pass, page, status);
  }
  return slot.read;
}

// Reads the group's pages up to the first that cannot be read, which its sink then tells.
void read_group(PagePass& pass, std::uint64_t group, unsigned thread) {
  for (std::uint64_t page = group * pass.group_pages;
       page < group_end(pass, group) && read_page(pass, page, thread); ++page) {
  }
}

// Gives the TIFF the group's pages in order; false at the first that could not be read or
// written, with the pass's failure.
bool sink_group(PagePass& pass, std::uint64_t group) {
  for (std::uint64_t page = group * pass.group_pages; page < group_end(pass, group); ++page) {
    const PageSlot& slot = slot_of(pass, page);
    if (!slot.read) {
      pass.failure = slot.failure;
      return false;
    }
    if (!pass.to_tiff(slot, page)) {
      pass.failure = PassFailure{};
      return false;
    }
  }
  return true;
}

// Threads and slots for the pass's pages: a slot holds a page from its read until the TIFF has it,
// and the run reads no further ahead than the slots hold. Where memory holds fewer slots, the
// pages are read one at a time; where not even one, the pass fails at its first page.
std::optional<PassFailure> plan_pass(PagePass& pass, std::uint64_t pages) {
  pass.pages = pages;
  const std::optional<FramePlace> first = frame_place(pass.index, frame_of_page(pass.job, 0) - 1);
  if (pages == 0 || !first) {
    return pages == 0 ? std::nullopt
                      : std::optional(read_failure(pass, 0, SourceStatus::NO_SUCH_FRAME));
  }
  if (pass.parts != PageParts::TAGS) {
    pass.rows =
        pass.job.crop ? RowRange{pass.job.crop->y, pass.job.crop->height} : all_rows(pass.index);
  }
  const std::int64_t values = pass.rows.count * pass.index.shape->width;
  const std::int64_t read_bytes =
      pass.parts == PageParts::TAGS
          ? static_cast<std::int64_t>(HIS_HEADER_SIZE) + first->comment_length
          : first->pixel_bytes;
  const auto cores = static_cast<unsigned>(std::min<std::uint64_t>(usable_cores(), pages));
  RunPolicy& policy = pass.policy;
  policy = run_policy({cores, read_bytes, 2 * values * std::int64_t{sizeof(std::uint16_t)}});
  // A group is a turn's batch: every thread has a group in hand and one more read ahead.
  pass.group_pages = std::min<std::uint64_t>(policy.block_frames, pages);
  policy.batch = 1;
  policy.window = policy.threads == 1 ? 1 : std::size_t{2} * policy.threads;
  const std::size_t wanted = policy.window * static_cast<std::size_t>(pass.group_pages);
  if (!try_resize(pass.slots, static_cast<std::int64_t>(wanted)) ||
      !try_resize(pass.scratch, policy.threads)) {
    pass.slots.clear();
  }
  for (std::size_t kept = 0; kept < pass.slots.size(); ++kept) {
    if (!try_resize(pass.slots[kept].values, values)) {
      pass.slots.resize(kept);
      break;
    }
  }
  if (pass.slots.empty()) {
    return read_failure(pass, 0, SourceStatus::NO_MEMORY);
  }
  if (pass.slots.size() < wanted) {
    // Groups of a page, as many as the slots hold.
    pass.group_pages = 1;
    policy.threads = pass.slots.size() < 2 ? 1 : policy.threads;
    policy.window = pass.slots.size();
  }
  return std::nullopt;
}

std::optional<PassFailure> run_pass(PagePass& pass) {
  if (pass.pages == 0) {
    return std::nullopt;
  }
  OrderedWork work;
  work.read = [](std::uint64_t /*group*/, unsigned /*thread*/) {
    // Hundreds of thousands of small pages take seconds.
    return interrupted() ? ItemRead::STOPPED : ItemRead::READ;
  };
  // A page that cannot be read fails in the sink, after the pages before it.
  work.write = [&pass](std::uint64_t group, unsigned thread, WriteTurn /*turn*/) {
    read_group(pass, group, thread);
    return ItemWrite::WRITTEN;
  };
  work.sink = [&pass](std::uint64_t group) { return sink_group(pass, group); };
  work.report = [](std::uint64_t /*group*/, ItemOutcome /*outcome*/) {};
  // Nothing is written before its turn, and the frames are read at their offsets.
  work.undo = [](std::uint64_t /*group*/) {};
  work.rewind = [](std::uint64_t /*group*/) {};
  const RunPolicy& policy = pass.policy;
  const std::uint64_t groups = (pass.pages + pass.group_pages - 1) / pass.group_pages;
  const bool all_taken = run_ordered(groups, policy.threads, policy.window, policy.batch, work);
  if (pass.failure) {
    return pass.failure;
  }
  // With no failure, only an interruption stops the run early.
  return all_taken ? std::nullopt : std::optional(INTERRUPTED);
}

std::optional<PassFailure> plan_and_run_pass(PagePass& pass, std::uint64_t pages) {
  if (std::optional<PassFailure> failure = plan_pass(pass, pages)) {
    return failure;
  }
  return run_pass(pass);
}

// Every page's tags, from each frame's header and comment: the directories come first in the file.
std::optional<PassFailure> add_all_tags(const ConvertJob& job, const StackOutput& output,
                                        const StackSource& source, TiffOutput& tiff) {
  PagePass pass{job, *source.bytes, source.index, PageParts::TAGS};
  pass.to_tiff = [&](const PageSlot& slot, std::uint64_t page) {
    PageTags tags = page_tags(slot.header, job.crop);
    if (page == 0) {
      tags.description = output.description;
    }
    return add_page_tags(tiff, tags);
  };
  return plan_and_run_pass(pass, job.count);
}

// The pages' pixels, in the order of their directories. Their slots are had before the tags pass
// starts a thread: where memory runs short, that thread's own allocations would otherwise take
// what one thread has.
std::optional<PassFailure> write_all_pages(const ConvertJob& job, const StackOutput& output,
                                           const StackSource& source, TiffOutput& tiff,
                                           Progress& progress) {
  PagePass pass{job, *source.bytes, source.index, PageParts::VALUES};
  pass.to_tiff = [&](const PageSlot& slot, std::uint64_t page) {
    if (!fill_next_page(tiff, slot.page)) {
      return false;
    }
    show_progress(progress, page + 1);
    return true;
  };
  if (std::optional<PassFailure> failure = plan_pass(pass, job.count)) {
    return failure;
  }
  if (std::optional<PassFailure> failure = add_all_tags(job, output, source, tiff)) {
    return failure;
  }
  return run_pass(pass);
}

// The file read anew holds the frames the survey found, or says where it no longer does.
std::optional<PassFailure> index_surveyed_input(const ConvertJob& job, StackSource& source) {
  if (!index_input(job, source)) {
    return PassFailure{true, 0};
  }
  const std::optional<FrameShape> shape = source.index.shape;
  const bool same_shape = shape && shape->type == job.shape.type &&
                          shape->width == job.shape.width && shape->height == job.shape.height;
  if (!same_shape) {
    return PassFailure{true, missing_frame_offset(source.index, job)};
  }
  return std::nullopt;
}

// Drops the stack after a failure in a pass, saying what failed; the caller's replacement then
// leaves the name as it was.
int drop_stack(const ConvertJob& job, const std::string& name, const PassFailure& failure,
               TiffOutput& tiff) {
  const int error = tiff.handle ? tiff_write_error(tiff) : 0;
  tiff.handle.reset();
  if (failure.interrupted) {
    return CONVERT_INTERRUPTED;
  }
  if (failure.reading) {
    print_read_failure(job, failure.offset);
  } else {
    print_console(stderr, "quorvel-convert: cannot write %s: %s\n", name.c_str(),
                  write_failure_text(error != 0 ? error : EIO).c_str());
  }
  return CONVERT_FAILED;
}

int finish_stack(const std::string& name, TiffOutput& tiff, Replacement& replacement) {
  const int error = close_tiff(tiff);
  if (const std::optional<std::string> why = finish_replacement(replacement, error)) {
    print_console(stderr, "quorvel-convert: cannot write %s: %s\n", name.c_str(),
                  (error != 0 ? write_failure_text(error) : *why).c_str());
    return CONVERT_FAILED;
  }
  return CONVERT_DONE;
}

}  // namespace

int write_stack(const ConvertJob& job, const StackOutput& output) {
  Replacement replacement;
  if (!open_stack_output(output.name, replacement)) {
    return CONVERT_FAILED;
  }
  Progress progress = start_progress(job.count);
  TiffOutput tiff;
  StackSource source;
  std::optional<PassFailure> failure;
  if (!open_tiff(replacement.stream.get(), output.format, job.compression, tiff)) {
    failure = PassFailure{};
  }
  if (!failure) {
    failure = index_surveyed_input(job, source);
  }
  if (!failure) {
    failure = write_all_pages(job, output, source, tiff, progress);
  }
  end_progress(progress);
  if (failure) {
    return drop_stack(job, output.name, *failure, tiff);
  }
  return finish_stack(output.name, tiff, replacement);
}

namespace {

// Frames a file of this size holds at the most, for frames of the shape: each has its header and
// pixel data at least.
std::uint64_t most_frames(std::int64_t file_size, const FrameShape& shape) {
  const std::int64_t frame_bytes =
      static_cast<std::int64_t>(HIS_HEADER_SIZE) + pixel_data_bytes(shape);
  return static_cast<std::uint64_t>(file_size / frame_bytes);
}

// The comments of `pages` frames of the file: the file holds their headers and pixel data beside.
std::uint64_t comment_bytes_at_most(std::int64_t file_size, const FrameShape& shape,
                                    std::uint64_t pages) {
  const auto frame_bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(HIS_HEADER_SIZE) +
                                                      pixel_data_bytes(shape));
  return static_cast<std::uint64_t>(file_size) - pages * frame_bytes;
}

// What the one pass did: the pages written, and the failure that ended it, if any.
struct OnePass {
  SourceSurvey seen;
  std::optional<PassFailure> failure;
  bool no_pixels = false;
};

bool start_stack(const ConvertJob& job, std::int64_t file_size, StackWritten& written,
                 Replacement& replacement, TiffOutput& tiff) {
  const FrameShape& shape = written.shape;
  const std::uint64_t pages = std::min(job.count, most_frames(file_size, shape));
  const FrameShape page = page_shape(shape, job.crop);
  written.format = stack_format(tiff_format_for(pages, static_cast<std::uint32_t>(page.width),
                                                static_cast<std::uint32_t>(page.height),
                                                comment_bytes_at_most(file_size, shape, pages)),
                                false, job.bigtiff);
  return open_tiff(replacement.stream.get(), written.format, job.compression, tiff);
}

// What a walk of the headers that stops at the job's last frame finds: the frames up to it, and
// the damage only where the frames end before it.
SourceSurvey seen_up_to_last_page(const ConvertJob& job, const StackSource& source) {
  const FrameIndex& index = source.index;
  const std::uint64_t last =
      job.count > UINT64_MAX - job.first ? UINT64_MAX : job.first - 1 + job.count;
  SourceSurvey seen;
  seen.frames_whole = std::min(index.frames, last);
  seen.first_shape = index.shape;
  if (index.frames < last) {
    seen.damage = index.end;
  }
  HIS_Header first;
  if (index.frames > 0 &&
      read_source(*source.bytes, 0, std::as_writable_bytes(std::span(first.bytes)))) {
    seen.image_count = image_count(first);
  } else if (index.frames == 0 && index.end && index.end->header_read) {
    seen.image_count = image_count(index.end->header);
  }
  return seen;
}

// Each page is written whole, tags and pixels, in the order the frames are read.
OnePass pages_as_read(const ConvertJob& job, Replacement& replacement, TiffOutput& tiff,
                      StackWritten& written) {
  OnePass one;
  StackSource source;
  if (!index_input(job, source)) {
    one.failure = PassFailure{true, 0};
    return one;
  }
  one.seen = seen_up_to_last_page(job, source);
  const std::uint64_t before = job.first - 1;
  const std::uint64_t pages =
      source.index.frames > before ? std::min(job.count, source.index.frames - before) : 0;
  if (pages == 0) {
    return one;
  }
  written.shape = *source.index.shape;
  if (pixel_count(written.shape) == 0) {
    one.no_pixels = true;
    return one;
  }
  if (!start_stack(job, source.index.file_size, written, replacement, tiff)) {
    one.failure = PassFailure{};
    return one;
  }
  // The crop was checked against the first frame as the file was opened.
  if (!crop_fits(job.crop, written.shape)) {
    one.failure = PassFailure{true, 0};
    return one;
  }
  Progress progress = start_progress(job.count);
  PagePass pass{job, *source.bytes, source.index, PageParts::BOTH, true};
  pass.to_tiff = [&](const PageSlot& slot, std::uint64_t /*page*/) {
    if (!write_page(tiff, page_tags(slot.header, job.crop), slot.page)) {
      return false;
    }
    ++written.pages;
    show_progress(progress, written.pages);
    return true;
  };
  one.failure = plan_and_run_pass(pass, pages);
  end_progress(progress);
  return one;
}

}  // namespace

int write_stack_in_one_pass(const ConvertJob& job, const std::string& name,
                            const StackVerdict& verdict, StackWritten& written) {
  Replacement replacement;
  if (!open_stack_output(name, replacement)) {
    return CONVERT_FAILED;
  }
  TiffOutput tiff;
  const OnePass pass = pages_as_read(job, replacement, tiff, written);
  if (pass.no_pixels) {
    print_no_pixels(job.file, *pass.seen.first_shape);
    return CONVERT_FAILED;
  }
  if (pass.failure) {
    return drop_stack(job, name, *pass.failure, tiff);
  }
  if (const std::optional<int> status = verdict(pass.seen)) {
    tiff.handle.reset();
    return *status;
  }
  return finish_stack(name, tiff, replacement);
}
