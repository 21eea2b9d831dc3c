#include "convert/convert_job.hpp"

#include <cerrno>
#include <system_error>

#include "platform/console_text.hpp"

std::string write_failure_text(int error) {
  std::string libtiff_text = tiff_error_text();
  if (error == EIO && !libtiff_text.empty()) {
    return libtiff_text;
  }
  return std::generic_category().message(error);
}

void print_read_failure(const ConvertJob& job, std::int64_t offset) {
  print_console(stderr, "quorvel-convert: cannot read %s at offset %lld\n", job.file.c_str(),
                static_cast<long long>(offset));
}

void print_no_pixels(const std::string& file, const FrameShape& shape) {
  print_console(stderr, "quorvel-convert: the frames of %s have no pixels (%d x %d)\n",
                file.c_str(), shape.width, shape.height);
}
