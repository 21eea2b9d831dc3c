#include "app/split_run.hpp"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/frame_memory.hpp"
#include "his/buffer.hpp"
#include "his/frame_reader.hpp"
#include "image/image_writer.hpp"
#include "platform/console_text.hpp"

namespace {

// Size of the stdio buffers of the input and of every image. Files of many small frames are read
// and written in few system calls; stdio moves the bulk of a large frame straight between the file
// and the run's buffers, and copies at most this much of it through its own buffer.
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{64} << 10U;

// 12-bit frames are widened 256 KiB of values at a time: well inside a core's L2 cache, so the
// values are still there when they are written, and four whole stream buffers, which stdio writes
// without copying.
constexpr std::size_t CHUNK_VALUES = 4 * STREAM_BUFFER_SIZE / sizeof(std::uint16_t);

// The run's small buffers, allocated once. They must outlive the streams that use them.
struct RunBuffers {
  std::vector<char> input;
  std::vector<char> image;
  std::vector<std::uint16_t> chunk;
};

bool allocate_run_buffers(RunBuffers& buffers) {
  return try_resize(buffers.input, STREAM_BUFFER_SIZE) &&
         try_resize(buffers.image, STREAM_BUFFER_SIZE) && try_resize(buffers.chunk, CHUNK_VALUES);
}

void report_no_memory(const FrameShape& shape) {
  std::fprintf(stderr, "can not allocate memory for a frame of %d x %d pixels\n", shape.width,
               shape.height);
}

void report_beyond_limit(const FrameShape& shape, std::int64_t bytes) {
  std::fprintf(stderr,
               "a frame of %d x %d pixels needs %" PRId64
               " bytes of memory; a 32-bit build holds at most %" PRId64 "\n",
               shape.width, shape.height, bytes, FRAME_MEMORY_LIMIT);
}

}  // namespace

int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum, HIS_Header& header) {
  RunBuffers buffers;
  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  state.in_file = open_input(path);
  if (!state.in_file) {
    print_path_line(stdout, "can not open ", path, " for input\n");
    return EXIT_CANNOT_REOPEN;
  }
  if (!allocate_run_buffers(buffers)) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  // Before any other operation on the stream (bytes_left seeks), as setvbuf requires.
  (void)std::setvbuf(state.in_file.get(), buffers.input.data(), _IOFBF, buffers.input.size());
  const std::int64_t buffer_units = read_buffer_units(state, header);
  const std::int64_t buffer_bytes = split_buffer_bytes(state.first_shape, buffer_units);
  if (buffer_bytes > FRAME_MEMORY_LIMIT) {
    report_beyond_limit(state.first_shape, buffer_bytes);
    return EXIT_FAILED;
  }
  if (!size_read_buffer(state, buffer_units)) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  const bool show_progress_at_once = stdout_is_terminal();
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
      const std::string name = make_img_name(loop + 1, static_cast<std::uint32_t>(part), partnum);
      const bool written =
          state.first_shape.type == HIS_TYPE_12BIT
              ? write_img_file_12bit(name, header, state.data12, loop, buffers.image, buffers.chunk)
              : write_img_file(name, header, state.data16, loop, buffers.image);
      if (!written) {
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
