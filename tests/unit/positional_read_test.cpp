// Reads at offsets beside a stream: the right bytes, the stream left where it stands, and the end
// of the file reported as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "his_builder.hpp"
#include "platform/file_ptr.hpp"
#include "platform/positional_read.hpp"
#include "run_tool.hpp"

TEST(PositionalRead, ReadsAtOffsetsAndLeavesTheStreamWhereItStands) {
  const ScratchDir dir;
  std::vector<std::uint8_t> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7U) ^ (i >> 8U));
  }
  write_bytes(dir.path() / "file", bytes);
  const FilePtr stream(std::fopen((dir.path() / "file").string().c_str(), "rb"));
  ASSERT_NE(stream, nullptr);
  std::vector<std::uint8_t> head(1000);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream.get()), head.size());

  const std::optional<PositionalFile> file = open_positional(stream.get());
  ASSERT_TRUE(file.has_value());
  for (const std::size_t offset : {std::size_t{0}, std::size_t{12345}, std::size_t{299000}}) {
    std::vector<std::byte> data(1000);
    ASSERT_TRUE(read_at(*file, static_cast<std::int64_t>(offset), data));
    for (std::size_t i = 0; i < data.size(); ++i) {
      ASSERT_EQ(std::to_integer<std::uint8_t>(data[i]), bytes[offset + i]) << offset + i;
    }
  }
  std::vector<std::byte> beyond(1001);
  EXPECT_FALSE(read_at(*file, 299000, beyond));
  EXPECT_TRUE(read_at(*file, 300000, std::span<std::byte>()));

  // The stream goes on from where it stood, past its buffer.
  std::vector<std::uint8_t> rest(bytes.size() - head.size());
  ASSERT_EQ(std::fread(rest.data(), 1, rest.size(), stream.get()), rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 1000));
}
