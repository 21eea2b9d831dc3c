#include "image/image_writer.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "his/input_stream.hpp"

namespace {

// Seven digits is the most a part number gets, however large partnum is.
constexpr int MAX_PART_DIGITS = 7;

}  // namespace

int name_digits(std::uint32_t partnum) {
  int digits = 1;
  for (std::uint32_t limit = 10; digits < MAX_PART_DIGITS && partnum >= limit; limit *= 10) {
    ++digits;
  }
  return digits;
}

std::string make_img_name(std::uint32_t loop_number, std::uint32_t part_number,
                          std::uint32_t partnum) {
  // Ten digits at most per number: "4294967295/raw/a4294967295.img" is 30 characters.
  std::array<char, 48> name{};
  const int length =
      std::snprintf(name.data(), name.size(), "%03" PRIu32 "%craw%ca%0*" PRIu32 ".img", loop_number,
                    PATH_SEPARATOR, PATH_SEPARATOR, name_digits(partnum), part_number);
  return {name.data(), static_cast<std::size_t>(length)};
}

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

bool write_img_file(const std::string& name, const HIS_Header& source,
                    std::span<const std::uint16_t> values, std::uint32_t loop_index) {
  const HeaderBytes header = make_output_header(source);
  FilePtr file(std::fopen(name.c_str(), "wb"));
  if (!file) {
    std::printf("can not open %s for output\n", name.c_str());
    return false;
  }
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
    std::fprintf(stderr, "something wrong in %" PRIu32 " (header3)\n", loop_index);
    return false;
  }
  // A frame without pixels has no values and maybe no buffer: fwrite must not see a null pointer.
  if (!values.empty() && std::fwrite(values.data(), sizeof(std::uint16_t), values.size(),
                                     file.get()) != values.size()) {
    std::fprintf(stderr, "something wrong in data3 area %d  %" PRIu64 "\n", 1,
                 static_cast<std::uint64_t>(values.size()));
    return false;
  }
  // A small image may reach the disk only when the stream is flushed at the close: on a full disk
  // that is where the loss shows.
  if (std::fclose(file.release()) != 0) {
    std::fprintf(stderr, "can not finish writing %s\n", name.c_str());
    return false;
  }
  return true;
}
