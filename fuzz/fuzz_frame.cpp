// Fuzz target: the first-frame probe and the frame reader over arbitrary bytes. The probe opens a
// path, so the bytes go into an anonymous memory file reached by /proc/self/fd; the frames are then
// read from a stream over the same bytes in memory, the way the split run reads them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "his/frame_reader.hpp"
#include "his/head_probe.hpp"
#include "image/unpack.hpp"

namespace {

HeadResult probe(const std::uint8_t* data, std::size_t size, HIS_Header& header) {
  const int descriptor = memfd_create("his", 0);
  FUZZ_CHECK(descriptor >= 0);
  FUZZ_CHECK(size == 0 || write(descriptor, data, size) == static_cast<ssize_t>(size));
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  const HeadResult result = read_his_head(path.c_str(), header);
  close(descriptor);
  return result;
}

// Every frame read whole gives exactly width x height values and keeps its whole comment.
void check_frame(SplitState& state, const HIS_Header& header, std::vector<std::uint16_t>& values) {
  FUZZ_CHECK(header.comment.size() == static_cast<std::size_t>(comment_length(header)) + 1);
  const FrameShape shape = frame_shape(header);
  values.resize(static_cast<std::size_t>(pixel_count(shape)));
  const std::span<const std::uint16_t> produced =
      unpack_frame(shape.type, state.data16, state.data12, values);
  FUZZ_CHECK(static_cast<std::int64_t>(produced.size()) == pixel_count(shape));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIS_Header header;
  if (probe(data, size, header) != HEAD_OK) {
    FUZZ_CHECK(header.comment.empty());
    return 0;
  }
  FUZZ_CHECK(header.comment.size() == static_cast<std::size_t>(comment_length(header)) + 1);
  FUZZ_CHECK(header.comment.back() == '\0');

  // fmemopen wants a writable buffer even for reading.
  std::vector<std::uint8_t> bytes(data, data + size);
  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  state.in_file.reset(fmemopen(bytes.data(), bytes.size(), "rb"));
  FUZZ_CHECK(state.in_file != nullptr);
  // The inputs are small, and the buffer never exceeds them.
  FUZZ_CHECK(size_read_buffer(state, read_buffer_units(state, header)));

  // A frame read whole takes at least its 64 header bytes, so the loop ends with the input.
  std::vector<std::uint16_t> values;
  ConsoleLines messages;
  while (read_his_frame(state, header, messages) != 0) {
    FUZZ_CHECK(state.frames_read * HIS_HEADER_SIZE <= size);
    check_frame(state, header, values);
  }
  FUZZ_CHECK(state.in_file == nullptr);
  return 0;
}
