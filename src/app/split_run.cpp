#include "app/split_run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/command_line.hpp"
#include "app/console.hpp"
#include "his/buffer.hpp"
#include "his/frame_reader.hpp"
#include "image/image_writer.hpp"
#include "image/unpack.hpp"

namespace {

// Units the read buffer needs: a whole frame, or only what the file still holds after the first
// header and comment when that is less, so that a file declaring a huge frame but ending early
// fails at its short read without needing memory for the declared size. A stream that cannot
// tell its length gets the whole frame.
std::int64_t read_buffer_units(const SplitState& state, const HIS_Header& first, int unit_size) {
  const std::optional<std::int64_t> left = bytes_left(state.in_file.get());
  if (!left) {
    return state.read_count;
  }
  const std::int64_t pixel_bytes =
      *left - static_cast<std::int64_t>(HIS_HEADER_SIZE) - comment_length(first);
  return std::clamp<std::int64_t>(pixel_bytes / unit_size, 0, state.read_count);
}

bool size_read_buffer(SplitState& state, const HIS_Header& first) {
  switch (state.first_shape.type) {
    case HIS_TYPE_16BIT:
      return try_resize(state.data16, read_buffer_units(state, first, 2));
    case HIS_TYPE_12BIT:
      return try_resize(state.data12, read_buffer_units(state, first, 1));
    default:
      return true;
  }
}

void report_no_memory(const FrameShape& shape) {
  std::fprintf(stderr, "can not allocate memory for a frame of %d x %d pixels\n", shape.width,
               shape.height);
}

}  // namespace

int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum, HIS_Header& header) {
  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  state.in_file = open_input(path);
  if (!state.in_file) {
    std::printf("can not open %s for input\n", path);
    return EXIT_CANNOT_REOPEN;
  }
  if (!size_read_buffer(state, header)) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  const bool show_progress_at_once = stdout_is_terminal();
  // Widened 12-bit values, allocated at the first frame that was read whole and reused: every
  // frame has the first one's geometry.
  std::vector<std::uint16_t> values;
  // Without loops every part is empty: counting through up to 2^32 of them would only hang the
  // tool for nothing.
  const std::uint64_t parts = loopnum == 0 ? 0 : partnum;
  for (std::uint64_t part = 1; part <= parts; ++part) {
    for (std::uint32_t loop = 0; loop < loopnum; ++loop) {
      const int result = read_his_frame(state, header);
      if (result == 0) {
        std::printf("something wrong -- return value is %d", result);
        return EXIT_FAILED;
      }
      if (state.first_shape.type == HIS_TYPE_12BIT && values.empty() &&
          !try_resize(values, pixel_count(state.first_shape))) {
        report_no_memory(state.first_shape);
        return EXIT_FAILED;
      }
      const std::span<const std::uint16_t> frame_values =
          unpack_frame(state.first_shape.type, state.data16, state.data12, values);
      const std::string name = make_img_name(loop + 1, static_cast<std::uint32_t>(part), partnum);
      if (!write_img_file(name, header, frame_values, loop)) {
        return EXIT_FAILED;
      }
      std::printf("%s\r", name.c_str());
      if (show_progress_at_once) {
        std::fflush(stdout);
      }
    }
  }
  std::printf("\ndone.\n");
  return EXIT_DONE;
}
