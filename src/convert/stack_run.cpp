#include "convert/stack_run.hpp"

#include <cerrno>
#include <optional>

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
};

// Ends the process on an interruption, leaving the output's name as it was.
void stop_if_interrupted(Replacement& replacement, Progress& progress) {
  if (interrupted()) {
    end_progress(progress);
    abandon_replacement(replacement);
    end_as_interrupted();
  }
}

// Every page's tags, from each frame's header and comment: the directories come first in the file.
std::optional<PassFailure> add_all_tags(const ConvertJob& job, const StackOutput& output,
                                        TiffOutput& tiff) {
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk || !walk_to(*walk, job.first)) {
    return PassFailure{true, 0};
  }
  for (std::uint64_t k = 0; k < job.count; ++k) {
    std::optional<WalkedFrame> frame = walk_next(*walk);
    if (!frame || frame->status != FrameStatus::WHOLE ||
        read_comment(walk->stream, frame->header) != FrameStatus::WHOLE) {
      return PassFailure{true, frame ? frame->offset : 0};
    }
    PageTags tags = page_tags(*frame);
    if (k == 0) {
      tags.description = output.description;
    }
    if (!add_page_tags(tiff, tags)) {
      return PassFailure{};
    }
  }
  return std::nullopt;
}

std::optional<PassFailure> fill_all_pages(const ConvertJob& job, TiffOutput& tiff,
                                          Replacement& replacement, Progress& progress) {
  FrameBuffers buffers;
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk || !walk_to(*walk, job.first)) {
    return PassFailure{true, 0};
  }
  for (std::uint64_t k = 0; k < job.count; ++k) {
    stop_if_interrupted(replacement, progress);
    std::optional<WalkedFrame> frame = walk_next(*walk);
    if (!frame || frame->status != FrameStatus::WHOLE) {
      return PassFailure{true, frame ? frame->offset : 0};
    }
    // Every frame has the first one's shape.
    if ((k == 0 && !size_frame_buffers(frame_shape(frame->header), buffers)) ||
        !read_frame_body(*walk, *frame, buffers)) {
      return PassFailure{true, frame->offset};
    }
    if (!fill_next_page(tiff, frame_values(*frame, buffers))) {
      return PassFailure{};
    }
    show_progress(progress, k + 1);
  }
  return std::nullopt;
}

}  // namespace

int write_stack(const ConvertJob& job, const StackOutput& output) {
  Replacement replacement;
  if (const std::optional<std::string> why = open_replacement(output.name, replacement)) {
    print_console(stderr, "quorvel-convert: cannot write %s: %s\n", output.name.c_str(),
                  why->c_str());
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
    failure = fill_all_pages(job, tiff, replacement, progress);
  }
  end_progress(progress);
  if (failure) {
    const int error = tiff.handle ? tiff_write_error(tiff) : 0;
    tiff.handle.reset();
    abandon_replacement(replacement);
    if (failure->reading) {
      print_read_failure(job, failure->offset);
    } else {
      print_console(stderr, "quorvel-convert: cannot write %s: %s\n", output.name.c_str(),
                    write_failure_text(error != 0 ? error : EIO).c_str());
    }
    return CONVERT_FAILED;
  }
  const int error = close_tiff(tiff);
  if (const std::optional<std::string> why = finish_replacement(replacement, error)) {
    print_console(stderr, "quorvel-convert: cannot write %s: %s\n", output.name.c_str(),
                  (error != 0 ? write_failure_text(error) : *why).c_str());
    return CONVERT_FAILED;
  }
  return CONVERT_DONE;
}
