#include "image/image_writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <utility>

#include "image/unpack.hpp"
#include "platform/file_ptr.hpp"
#include "platform/output_file.hpp"

HeaderBytes make_output_header(const HIS_Header& source) {
  HeaderBytes out{};
  out[his_offset::MAGIC] = 'I';
  out[his_offset::MAGIC + 1] = 'M';
  for (const std::size_t offset :
       {his_offset::WIDTH, his_offset::HEIGHT, his_offset::X_OFFSET, his_offset::Y_OFFSET}) {
    store_le16(out, offset, load_le16(source.bytes, offset));
  }
  store_le16(out, his_offset::TYPE, static_cast<std::uint16_t>(HIS_TYPE_16BIT));
  return out;
}

namespace {

FilePtr open_image(const std::string& name, ImageOpen open, WriteLog& log) {
  if (open == ImageOpen::AHEAD) {
    FilePtr file = open_plain_file(name, log.identity);
    log.opened_ahead = file != nullptr;
    log.needs_turn = file == nullptr;
    return file;
  }
  FilePtr file = open_in_place(name);
  if (!file) {
    log.fault = ImageFault::OPEN;
  }
  return file;
}

// Opens the image with stream_buffer as its stdio buffer and writes its header; returns null after
// leaving what failed in log. Without a buffer of its own the stream keeps its default one, which
// works as well, only with more system calls.
FilePtr start_image(const std::string& name, const HIS_Header& source,
                    std::span<char> stream_buffer, WriteLog& log, ImageOpen open) {
  const HeaderBytes header = make_output_header(source);
  FilePtr file = open_image(name, open, log);
  if (!file) {
    return nullptr;
  }
  if (!stream_buffer.empty()) {
    (void)std::setvbuf(file.get(), stream_buffer.data(), _IOFBF, stream_buffer.size());
  }
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
    // No test brings this about: 64 bytes always fit the stream's buffer.
    log.fault = ImageFault::HEADER;
    return nullptr;
  }
  return file;
}

bool report_values_lost(std::size_t value_count, WriteLog& log) {
  log.fault = ImageFault::VALUES;
  log.value_count = value_count;
  return false;
}

bool finish_image(FilePtr file, WriteLog& log) {
  if (finish_stream(std::move(file)) != 0) {
    log.fault = ImageFault::FINISH;
    return false;
  }
  return true;
}

}  // namespace

bool write_img_file(const std::string& name, const HIS_Header& source,
                    std::span<const std::uint16_t> values, std::span<char> stream_buffer,
                    WriteLog& log, ImageOpen open) {
  FilePtr file = start_image(name, source, stream_buffer, log, open);
  if (!file) {
    return false;
  }
  // A frame without pixels has no values and maybe no buffer: fwrite must not see a null pointer.
  if (!values.empty() && std::fwrite(values.data(), sizeof(std::uint16_t), values.size(),
                                     file.get()) != values.size()) {
    return report_values_lost(values.size(), log);
  }
  return finish_image(std::move(file), log);
}

bool write_img_file_12bit(const std::string& name, const HIS_Header& source,
                          std::span<const std::uint8_t> packed, std::span<char> stream_buffer,
                          std::span<std::uint16_t> chunk, WriteLog& log, ImageOpen open) {
  assert(stream_buffer.size() > HIS_HEADER_SIZE && chunk.size() % 2 == 0 && !chunk.empty());
  FilePtr file = start_image(name, source, stream_buffer, log, open);
  if (!file) {
    return false;
  }
  // The first part fills the stream's buffer behind the header exactly (or is the whole of a small
  // frame); the later ones are whole chunks, which stdio hands to the system as they are, without
  // copying them into its buffer.
  const std::size_t first_values =
      std::min((stream_buffer.size() - HIS_HEADER_SIZE) / 2 / 2 * 2, chunk.size());
  const bool written =
      widen_in_pieces(packed, chunk, first_values, [&file](std::span<const std::uint16_t> values) {
        return std::fwrite(values.data(), sizeof(std::uint16_t), values.size(), file.get()) ==
               values.size();
      });
  if (!written) {
    return report_values_lost(unpacked_count(packed.size()), log);
  }
  return finish_image(std::move(file), log);
}
