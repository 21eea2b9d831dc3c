// The header walk: whole frames counted without reading pixels, and every way a file can be
// damaged classified at its frame and offset.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "his/frame_walk.hpp"
#include "his/input_stream.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

namespace {

// What one complete walk over a file yields. The offsets include that of a damaged last frame
// while frames_whole leaves it out, so for a damaged file the list is one longer than the count.
struct WalkResult {
  std::uint64_t frames_whole = 0;
  std::vector<std::int64_t> offsets;
  // Stays empty when the walk returns no frame, as for an empty file; otherwise it is the frame
  // the walk ended on, whole or damaged.
  std::optional<WalkedFrame> last;
};

class FrameWalkTest : public testing::Test {
 protected:
  // Each call rewrites the same in.his, so a test must be done with one stream before it opens the
  // next.
  FilePtr open(std::span<const std::uint8_t> bytes) {
    write_bytes(dir_.path() / "in.his", bytes);
    FrameStatus failure = FrameStatus::WHOLE;
    return open_input((dir_.path() / "in.his").string().c_str(), failure);
  }

  WalkResult walk_all(std::span<const std::uint8_t> bytes) {
    const FilePtr stream = open(bytes);
    std::optional<FrameWalk> walk = start_walk(stream.get());
    EXPECT_TRUE(walk.has_value());
    WalkResult result;
    while (const std::optional<WalkedFrame> frame = walk_next(*walk)) {
      result.offsets.push_back(frame->offset);
      result.last = frame;
    }
    EXPECT_FALSE(walk_next(*walk).has_value()) << "a walk stays ended";
    result.frames_whole = walk->frames_whole;
    return result;
  }

 private:
  ScratchDir dir_;
};

// Works on a copy, so one whole file serves several cuts. The size must not exceed the current
// one, or resize would append zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes joined(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Three frames of 4 x 2 pixels, 12-bit, with comments of 3, 0 and 5 bytes: 79, 76 and 81 bytes.
std::vector<FrameSpec> three_frames() {
  std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 2);
  frames[0].comment = "abc";
  frames[2].comment = "hello";
  return frames;
}

TEST_F(FrameWalkTest, WholeFramesAreWalkedByTheirOwnSizes) {
  struct Case {
    const char* what;
    std::vector<FrameSpec> frames;
    std::vector<std::int64_t> offsets;
  };
  std::vector<FrameSpec> zero_size = frame_sequence(2, 2, 0, 5);
  // A frame is 64 header bytes, its comment and its pixel data, and the next frame starts right
  // after it. For 3 x 3 pixels, 16-bit data give 64 + 18 = 82, and 12-bit data give 64 + 13 = 77,
  // since nine pixels of one and a half bytes are rounded down.
  const Case cases[] = {
      {"12-bit, comments", three_frames(), {0, 79, 155}},
      {"16-bit, odd size", frame_sequence(2, 2, 3, 3), {0, 82}},
      {"12-bit, odd size", frame_sequence(2, 6, 3, 3), {0, 77}},
      {"no pixels", zero_size, {0, 64}},
      {"empty file", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WalkResult result = walk_all(encode_file(c.frames));
    EXPECT_EQ(result.offsets, c.offsets);
    EXPECT_EQ(result.frames_whole, c.frames.size());
    if (result.last) {
      EXPECT_EQ(result.last->status, FrameStatus::WHOLE);
    }
  }
}

TEST_F(FrameWalkTest, EachKindOfDamageIsFoundAtItsFrameAndOffset) {
  struct Case {
    const char* what;
    Bytes file;
    FrameStatus status;
    std::uint64_t frame;
    std::int64_t offset;
    // Counted from the frame's own offset, not from the place of the fault: a bad frame at 79 in
    // the 236-byte file leaves 157.
    std::int64_t bytes_to_end;
    // For a cut header only the rest of the header is counted, 64 - 10 = 54. Once the header is
    // complete, the rest of the whole frame is: 66 of 81 bytes leave 15 missing, which are 3 of
    // the comment and 12 of pixels.
    std::int64_t missing = 0;
    const char* field = nullptr;
    int value = 0;
    int first_value = 0;
  };
  const Bytes whole = encode_file(three_frames());  // 236 bytes
  std::vector<FrameSpec> bad_magic = three_frames();
  bad_magic[1].header_patches = {{0, 'M'}, {1, 'I'}};
  std::vector<FrameSpec> negative = three_frames();
  // Bytes 6 and 7 hold the height as a signed little-endian number, so 0xFFFF reads as -1.
  negative[1].header_patches = {{6, 0xFF}, {7, 0xFF}};
  std::vector<FrameSpec> negative_comment = three_frames();
  // Only the header's field changes; the three bytes of "abc" are still written, so the file keeps
  // its 236 bytes.
  negative_comment[0].declared_comment_length = -3;
  std::vector<FrameSpec> unknown = three_frames();
  unknown[0].type = 3;
  std::vector<FrameSpec> wider = three_frames();
  // The patch alters the width field alone. The pixel data remain those of a 4 x 2 frame, which is
  // why 81 bytes are still expected to the end.
  wider[2].header_patches = {{4, 5}};
  std::vector<FrameSpec> other_type = three_frames();
  other_type[1].header_patches = {{12, 2}};
  // Leftovers shorter than a header are told apart by how they begin and where they stand: a lone
  // 'I' is a cut header, "xyz" after whole frames is trailing bytes, and "his" at the start of a
  // file is a bad magic.
  const Case cases[] = {
      {"cut in a header", cut(whole, 155 + 10), FrameStatus::CUT_HEADER, 3, 155, 10, 54},
      {"cut after one header byte", cut(whole, 156), FrameStatus::CUT_HEADER, 3, 155, 1, 63},
      {"cut in a comment", cut(whole, 155 + 66), FrameStatus::CUT_COMMENT, 3, 155, 66, 15},
      {"cut in the first comment", cut(whole, 65), FrameStatus::CUT_COMMENT, 1, 0, 65, 14},
      {"cut in pixel data", cut(whole, 235), FrameStatus::CUT_PIXELS, 3, 155, 80, 1},
      {"bad magic", encode_file(bad_magic), FrameStatus::BAD_MAGIC, 2, 79, 157},
      {"no header at all", Bytes{'h', 'i', 's'}, FrameStatus::BAD_MAGIC, 1, 0, 3},
      {"negative height", encode_file(negative), FrameStatus::NEGATIVE_FIELD, 2, 79, 157, 0,
       "height", -1},
      {"negative comment_length", encode_file(negative_comment), FrameStatus::NEGATIVE_FIELD, 1, 0,
       236, 0, "comment_length", -3},
      // A type-3 frame gets 16-bit pixel data from the builder: 4 bytes more.
      {"unknown type", encode_file(unknown), FrameStatus::UNKNOWN_TYPE, 1, 0, 240, 0, "type", 3, 3},
      {"width change", encode_file(wider), FrameStatus::SHAPE_CHANGE, 3, 155, 81, 0, "width", 5, 4},
      {"type change", encode_file(other_type), FrameStatus::SHAPE_CHANGE, 2, 79, 157, 0, "type", 2,
       6},
      {"stray bytes", joined(whole, {'x', 'y', 'z'}), FrameStatus::TRAILING_BYTES, 4, 236, 3},
      {"a header's worth of zeros", joined(whole, Bytes(64)), FrameStatus::BAD_MAGIC, 4, 236, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WalkResult result = walk_all(c.file);
    ASSERT_TRUE(result.last.has_value());
    const WalkedFrame& frame = *result.last;
    EXPECT_EQ(frame.status, c.status);
    EXPECT_EQ(frame.number, c.frame);
    EXPECT_EQ(frame.offset, c.offset);
    EXPECT_EQ(frame.bytes_to_end, c.bytes_to_end);
    EXPECT_EQ(frame.missing, c.missing);
    // Damage in frame n leaves n - 1 whole frames before it; bytes after the third frame are
    // reported as frame 4.
    EXPECT_EQ(result.frames_whole, c.frame - 1);
    if (c.field != nullptr) {
      ASSERT_NE(frame.field.name, nullptr);
      EXPECT_STREQ(frame.field.name, c.field);
      EXPECT_EQ(frame.field.value, c.value);
      EXPECT_EQ(frame.field.first_value, c.first_value);
    }
  }
}

TEST_F(FrameWalkTest, PixelDataOfAWalkedFrameAreReadExactly) {
  const std::vector<FrameSpec> frames = three_frames();
  const FilePtr stream = open(encode_file(frames));
  std::optional<FrameWalk> walk = start_walk(stream.get());
  ASSERT_TRUE(walk.has_value());
  for (const FrameSpec& written : frames) {
    const std::optional<WalkedFrame> frame = walk_next(*walk);
    ASSERT_TRUE(frame.has_value());
    const Bytes packed = pack_12bit(written.pixels);
    Bytes data(packed.size());
    // The pixels are read between two steps of the same walk, so the next walk_next must find the
    // following frame although the read has moved the stream. The comments of 3, 0 and 5 bytes put
    // the data at a different distance from each frame's start.
    ASSERT_TRUE(read_pixel_data(*walk, *frame, std::as_writable_bytes(std::span(data))));
    EXPECT_EQ(data, packed);
  }
}

}  // namespace
