#include "convert/stack_run.hpp"

#include <cerrno>
#include <optional>

#include "convert/frames_ahead.hpp"
#include "convert/output_check.hpp"
#include "convert/progress.hpp"
#include "convert/source_frames.hpp"
#include "his/input_stream.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"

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

// Every page's tags, from each frame's header and comment: the directories come first in the file.
std::optional<PassFailure> add_all_tags(const ConvertJob& job, const StackOutput& output,
                                        TiffOutput& tiff) {
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk || !walk_to(*walk, job.first)) {
    return PassFailure{true, 0};
  }
  for (std::uint64_t k = 0; k < job.count; ++k) {
    // Hundreds of thousands of small pages take seconds.
    if (interrupted()) {
      return INTERRUPTED;
    }
    std::optional<WalkedFrame> frame = walk_to_next_page(*walk, job);
    if (!frame || frame->status != FrameStatus::WHOLE ||
        read_comment(walk->stream, frame->header) != FrameStatus::WHOLE) {
      return PassFailure{true, frame ? frame->offset : 0};
    }
    PageTags tags = page_tags(*frame, job.crop);
    if (k == 0) {
      tags.description = output.description;
    }
    if (!add_page_tags(tiff, tags)) {
      return PassFailure{};
    }
  }
  return std::nullopt;
}

// The pages' pixels, the frames read and widened ahead of them (frames_ahead).
std::optional<PassFailure> fill_all_pages(const ConvertJob& job, TiffOutput& tiff,
                                          Progress& progress) {
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk || !walk_to(*walk, job.first)) {
    return PassFailure{true, 0};
  }
  FramesAhead ahead;
  start_frames_ahead(*walk, job, ahead);
  std::optional<PassFailure> failure;
  for (std::uint64_t k = 0; k < job.count && !failure; ++k) {
    if (interrupted()) {
      failure = INTERRUPTED;
      break;
    }
    const AheadFrame& taken = next_frame(ahead);
    if (taken.kind != AheadFrame::Kind::PAGE) {
      // A frame the survey found whole is not now: the file has changed.
      failure = PassFailure{true, taken.frame ? taken.frame->offset : -1};
    } else if (!fill_next_page(tiff, taken.values)) {
      failure = PassFailure{};
    } else {
      done_with_frame(ahead);
      show_progress(progress, k + 1);
    }
  }
  end_frames_ahead(ahead);
  if (failure && failure->offset < 0) {
    failure->offset = ahead.seen.damage ? ahead.seen.damage->offset : 0;
  }
  return failure;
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
  std::optional<PassFailure> failure;
  if (!open_tiff(replacement.stream.get(), output.format, job.compression, tiff)) {
    failure = PassFailure{};
  }
  if (!failure) {
    failure = add_all_tags(job, output, tiff);
  }
  if (!failure) {
    failure = fill_all_pages(job, tiff, progress);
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

// The frames are read and widened ahead of their pages (frames_ahead), so that reading and
// writing overlap where a second core allows; what the pass does and says is that of one thread.
OnePass pages_as_read(const ConvertJob& job, Replacement& replacement, TiffOutput& tiff,
                      StackWritten& written) {
  OnePass pass;
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk) {
    pass.failure = PassFailure{true, 0};
    return pass;
  }
  const std::int64_t file_size = walk->file_size;
  FramesAhead ahead;
  start_frames_ahead(*walk, job, ahead);
  Progress progress = start_progress(job.count);
  while (written.pages < job.count) {
    if (interrupted()) {
      pass.failure = INTERRUPTED;
      break;
    }
    const AheadFrame& taken = next_frame(ahead);
    if (taken.kind == AheadFrame::Kind::WALK_ENDED) {
      break;
    }
    written.shape = frame_shape(taken.frame->header);
    if (!tiff.handle && pixel_count(written.shape) == 0) {
      pass.no_pixels = true;
      break;
    }
    if (!tiff.handle && !start_stack(job, file_size, written, replacement, tiff)) {
      pass.failure = PassFailure{};
      break;
    }
    if (taken.kind != AheadFrame::Kind::PAGE) {
      pass.failure = taken.kind == AheadFrame::Kind::NO_MEMORY
                         ? PassFailure{}
                         : PassFailure{true, taken.frame->offset};
      break;
    }
    if (!write_page(tiff, page_tags(*taken.frame, job.crop), taken.values)) {
      pass.failure = PassFailure{};
      break;
    }
    done_with_frame(ahead);
    ++written.pages;
    show_progress(progress, written.pages);
  }
  end_progress(progress);
  end_frames_ahead(ahead);
  pass.seen.image_count = ahead.seen.image_count;
  pass.seen.damage = std::move(ahead.seen.damage);
  pass.seen.frames_whole = walk->frames_whole;
  pass.seen.first_shape = walk->first_shape;
  return pass;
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
