/*
 * Gives the bytes of a file or of memory one form that can be read at offsets. Opening a path
 * yields a stream, which is measured and then given a positional reader; memory needs only its
 * span and size. Later reads go through one bounds check and then to whichever of the two the
 * source holds.
 */
#include "source/byte_source.hpp"

#include <cstring>

#include "his/input_stream.hpp"

SourceStatus open_source_file(const char* path, SourceFile& file) {
  FrameStatus failure = FrameStatus::WHOLE;
  file.stream = open_input(path, failure);
  if (!file.stream) {
    return failure == FrameStatus::NOT_A_FILE ? SourceStatus::NOT_A_FILE
                                              : SourceStatus::CANNOT_OPEN;
  }
  std::optional<ByteSource> bytes = stream_source(file.stream.get());
  if (!bytes) {
    file.stream.reset();
    return SourceStatus::READ_ERROR;
  }
  // Swapped, not copied: on Windows the positional reads own a handle.
  file.bytes.positional.swap(bytes->positional);
  file.bytes.size = bytes->size;
  return SourceStatus::OK;
}

std::optional<ByteSource> stream_source(std::FILE* stream) {
  const std::int64_t position = stream_position(stream);
  if (position < 0 || !seek_to(stream, 0)) {
    return std::nullopt;
  }
  // Counted from offset 0, what is left is the whole length; the caller's position is then put
  // back.
  const std::optional<std::int64_t> size = bytes_left(stream);
  if (!size || !seek_to(stream, position)) {
    return std::nullopt;
  }
  std::optional<ByteSource> source(std::in_place);
  source->positional = open_positional(stream);
  if (!source->positional) {
    return std::nullopt;
  }
  source->size = *size;
  return source;
}

ByteSource memory_source(std::span<const std::byte> bytes) {
  ByteSource source;
  source.memory = bytes;
  source.size = static_cast<std::int64_t>(bytes.size());
  return source;
}

bool read_source(const ByteSource& source, std::int64_t offset, std::span<std::byte> data) {
  // Subtracting after the offset is checked cannot overflow, as offset plus length could. With
  // size 100 and offset 90, 10 bytes pass and 11 are refused.
  if (offset < 0 || offset > source.size ||
      data.size() > static_cast<std::uint64_t>(source.size - offset)) {
    return false;
  }
  if (source.positional) {
    return read_at(*source.positional, offset, data);
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) {
    std::memcpy(data.data(), source.memory.data() + offset, data.size());
  }
  return true;
}
