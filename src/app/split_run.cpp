#include "app/split_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/frame_memory.hpp"
#include "app/ordered_pipeline.hpp"
#include "his/buffer.hpp"
#include "his/console_lines.hpp"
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

// What bounds a split is the kernel's work for the images (allocating and filling page-cache pages,
// creating files), far more than reading the frames costs it: one reader keeps a few writers busy,
// and beyond that more threads would only hold more frames in memory.
constexpr unsigned MAX_WORKERS = 4;

// What one writer (a worker, or the run without workers) keeps for all the images it writes. The
// buffers must outlive the streams that use them.
struct WriterBuffers {
  std::vector<char> image;
  std::vector<std::uint16_t> chunk;
};

// One frame on its way from the reader to its image.
struct FrameJob {
  // Pixel data in the one encoding in use, sized as the first frame's read buffer.
  std::vector<std::uint16_t> data16;
  std::vector<std::uint8_t> data12;
  // The frame's header bytes; its comment is not kept.
  HIS_Header header;
  std::string name;
  std::uint32_t loop_index = 0;
  WriteLog log;
};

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

void swap_buffers(SplitState& state, FrameJob& job) {
  std::swap(state.data16, job.data16);
  std::swap(state.data12, job.data12);
}

// Gives every job a read buffer of `units` units: the first takes the state's, already sized; the
// others get one while memory allows, and the jobs without one are dropped. Returns the jobs kept.
std::size_t give_read_buffers(SplitState& state, std::vector<FrameJob>& jobs, std::int64_t units) {
  swap_buffers(state, jobs.front());
  for (std::size_t kept = 1; kept < jobs.size(); ++kept) {
    if (!size_read_buffer(state, units)) {
      jobs.resize(kept);
      break;
    }
    swap_buffers(state, jobs[kept]);
  }
  return jobs.size();
}

bool allocate_writer_buffers(std::vector<WriterBuffers>& writers, unsigned count) {
  if (!try_resize(writers, count)) {
    return false;
  }
  return std::all_of(writers.begin(), writers.end(), [](WriterBuffers& buffers) {
    return try_resize(buffers.image, STREAM_BUFFER_SIZE) && try_resize(buffers.chunk, CHUNK_VALUES);
  });
}

// The reader reads into the state's buffer: the job's is lent to it for the read.
int read_frame_into(FrameJob& job, SplitState& state, HIS_Header& header, ConsoleLines& messages) {
  swap_buffers(state, job);
  const int result = read_his_frame(state, header, messages);
  swap_buffers(state, job);
  return result;
}

bool write_frame(FrameJob& job, WriterBuffers& buffers, std::int16_t frame_type) {
  return frame_type == HIS_TYPE_12BIT
             ? write_img_file_12bit(job.name, job.header, job.data12, job.loop_index, buffers.image,
                                    buffers.chunk, job.log)
             : write_img_file(job.name, job.header, job.data16, job.loop_index, buffers.image,
                              job.log);
}

void report_frame(FrameJob& job, bool written, bool show_progress_at_once) {
  if (!written) {
    job.log.messages.print();
    return;
  }
  std::printf("%s\r", job.name.c_str());
  if (show_progress_at_once) {
    std::fflush(stdout);
  }
}

// An image of a frame after a failed one was opened by a worker before the failure showed: the run
// that wrote one image after the other would never have touched it, so no part of it may remain.
void remove_opened_image(const FrameJob& job) {
  if (job.log.opened) {
    (void)std::remove(job.name.c_str());
  }
}

}  // namespace

unsigned split_workers(unsigned cores) {
  return cores < 2 ? 0 : std::min(cores, MAX_WORKERS);
}

int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum, HIS_Header& header,
              unsigned workers) {
  std::vector<char> input_buffer;
  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  state.in_file = open_input(path);
  if (!state.in_file) {
    print_path_line(stdout, "can not open ", path, " for input\n");
    return EXIT_CANNOT_REOPEN;
  }
  if (!try_resize(input_buffer, STREAM_BUFFER_SIZE)) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  // Before any other operation on the stream (bytes_left seeks), as setvbuf requires.
  (void)std::setvbuf(state.in_file.get(), input_buffer.data(), _IOFBF, input_buffer.size());
  const std::int64_t buffer_units = read_buffer_units(state, header);
  const std::int64_t buffer_bytes = split_buffer_bytes(state.first_shape, buffer_units);
  if (buffer_bytes > FRAME_MEMORY_LIMIT) {
    report_beyond_limit(state.first_shape, buffer_bytes);
    return EXIT_FAILED;
  }
  std::vector<FrameJob> jobs;
  if (!size_read_buffer(state, buffer_units) ||
      !try_resize(jobs, static_cast<std::int64_t>(frames_in_flight(workers, buffer_bytes)))) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  // A worker without a frame of its own to write would only wait.
  workers = std::min<unsigned>(
      workers, static_cast<unsigned>(give_read_buffers(state, jobs, buffer_units) - 1));
  std::vector<WriterBuffers> writers;
  if (!allocate_writer_buffers(writers, std::max(workers, 1U))) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  const std::int16_t frame_type = state.first_shape.type;
  const bool show_progress_at_once = stdout_is_terminal();
  OrderedPipeline pipeline(jobs.size(), workers,
                           {[&](std::size_t slot, unsigned worker) {
                              return write_frame(jobs[slot], writers[worker], frame_type);
                            },
                            [&](std::size_t slot, bool written) {
                              report_frame(jobs[slot], written, show_progress_at_once);
                            },
                            [&](std::size_t slot) { remove_opened_image(jobs[slot]); }});
  // Without loops every part is empty: counting through up to 2^32 of them would only hang the
  // tool for nothing.
  const std::uint64_t parts = loopnum == 0 ? 0 : partnum;
  for (std::uint64_t part = 1; part <= parts; ++part) {
    for (std::uint32_t loop = 0; loop < loopnum; ++loop) {
      const std::optional<std::size_t> slot = pipeline.free_slot();
      if (!slot) {
        return EXIT_FAILED;
      }
      FrameJob& job = jobs[*slot];
      ConsoleLines messages;
      const int result = read_frame_into(job, state, header, messages);
      if (result == 0) {
        // The reader's failure shows only after the images before it, and only if they all made it.
        if (pipeline.finish()) {
          messages.print();
          std::printf("something wrong -- return value is %d", result);
        }
        return EXIT_FAILED;
      }
      job.header.bytes = header.bytes;
      job.name = make_img_name(loop + 1, static_cast<std::uint32_t>(part), partnum);
      job.loop_index = loop;
      job.log = {};
      pipeline.hand_out();
    }
  }
  if (!pipeline.finish()) {
    return EXIT_FAILED;
  }
  std::printf("\ndone.\n");
  return EXIT_DONE;
}
