/*
 * Turns page numbers of a job into frame numbers and back, and words its failures. The page
 * arithmetic divides by `taken` and `period`, so neither may be 0. Lines that are returned, not
 * printed, let write_each's threads keep a failure until its frame's turn.
 */
#include "convert/convert_job.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "companion/program_message.hpp"
#include "platform/console_text.hpp"

std::string write_failure_text(int error) {
  std::string libtiff_text = tiff_error_text();
  // write_tif also passes EIO when a write failed but closing gave no error, so libtiff's own
  // words, if any, say more.
  if (error == EIO && !libtiff_text.empty()) {
    return libtiff_text;
  }
  return std::generic_category().message(error);
}

std::string read_failure_text(const ConvertJob& job, std::int64_t offset) {
  return program_message(CONVERT_PROGRAM, "cannot read %s at offset %lld\n", job.file.c_str(),
                         static_cast<long long>(offset));
}

void print_read_failure(const ConvertJob& job, std::int64_t offset) {
  print_console_text(stderr, read_failure_text(job, offset));
}

std::string no_memory_text(const ConvertJob& job) {
  return program_message(CONVERT_PROGRAM,
                         "not enough memory to convert %s (frames of %d x %d pixels)\n",
                         job.file.c_str(), job.shape.width, job.shape.height);
}

void print_no_pixels(const std::string& file, const FrameShape& shape) {
  print_program_message(CONVERT_PROGRAM, "the frames of %s have no pixels (%d x %d)\n",
                        file.c_str(), shape.width, shape.height);
}

std::uint64_t frame_of_page(const ConvertJob& job, std::uint64_t page) {
  // With first 11, period 10 and taken 3, page 4 is 11 + 1 * 10 + 1 = frame 22.
  return job.first + page / job.taken * job.period + page % job.taken;
}

std::uint64_t pages_within(const ConvertJob& job, std::uint64_t frames) {
  if (frames < job.first) {
    return 0;
  }
  // Counts frame `first` itself; the check above keeps the unsigned subtraction from wrapping.
  const std::uint64_t spanned = frames - job.first + 1;
  // Whole periods give `taken` pages each, a partial one at most `taken`: in the example above, 22
  // frames span 12, giving 3 + 2 = 5 pages.
  const std::uint64_t pages =
      spanned / job.period * job.taken + std::min(spanned % job.period, job.taken);
  return std::min(pages, job.count);
}

FrameShape page_shape(const FrameShape& shape, const std::optional<FrameCrop>& crop) {
  if (!crop) {
    return shape;
  }
  // A crop lies within the frames: its sizes are those of a frame at the most.
  return {shape.type, static_cast<std::int16_t>(crop->width),
          static_cast<std::int16_t>(crop->height)};
}
