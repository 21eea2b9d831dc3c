// The frame source: the index of a file's frames against the header walk, frames' values and any
// range of their rows against the pixels the files were built from, the guessing walk against the
// plain one, and many frames read on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/input_stream.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"
#include "source/bulk_read.hpp"
#include "source/frame_block.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/run_policy.hpp"

namespace {

// A file built from frames, and bytes that follow them (damage), if any.
struct SourceCase {
  // Becomes part of the test's name, so it holds letters, digits and underscores alone and must
  // differ from case to case.
  std::string name;
  std::vector<FrameSpec> frames;
  Bytes tail;
  // Whole frames the file holds before its tail; every frame when nullopt.
  std::optional<std::size_t> whole;
};

std::vector<FrameSpec> frames_of(std::size_t count, std::int16_t type, std::int16_t width,
                                 std::int16_t height) {
  return frame_sequence(count, type, width, height);
}

// Comments counting the frames, so that their length grows by a byte at 10 and at 100.
std::vector<FrameSpec> counted_comments(std::size_t count, std::int16_t type) {
  // Frame 9 has a comment of 7 bytes, frame 10 one of 8 and frame 100 one of 9. A count of 12
  // meets the first step, 120 meets both.
  std::vector<FrameSpec> frames = frames_of(count, type, 5, 3);
  for (std::size_t k = 0; k < count; ++k) {
    frames[k].comment = "frame " + std::to_string(k);
  }
  return frames;
}

// Frames of one size but one, in the middle, whose comment is a byte longer.
std::vector<FrameSpec> one_odd_size(std::size_t count, std::int16_t type, std::int16_t side) {
  std::vector<FrameSpec> frames = frames_of(count, type, side, side);
  // The middle is frame count / 2: 20 of 40, 1500 of 3000. The frames before and after it keep one
  // common size, so a walk must notice the change twice, into the odd frame and out of it.
  frames[count / 2].comment = "x";
  return frames;
}

Bytes header_of(const FrameSpec& frame) {
  Bytes bytes = encode_frame(frame);
  bytes.resize(HIS_HEADER_SIZE);
  return bytes;
}

SourceCase damaged(std::string name, Bytes tail) {
  // The tail follows three whole frames of 86 bytes (64 of header, 22 of pixels) and so starts at
  // byte 258. None of the tails given here completes a fourth frame of the same shape, hence the
  // count of 3.
  return {std::move(name), frames_of(3, 6, 5, 3), std::move(tail), 3};
}

FrameSpec patched(FrameSpec frame, std::size_t at, std::uint8_t value) {
  frame.header_patches.emplace_back(at, value);
  return frame;
}

std::vector<SourceCase> source_cases() {
  const FrameSpec next = sequence_frame(3, 4, 6, 5, 3);
  Bytes cut_pixels = encode_frame(next);
  cut_pixels.resize(cut_pixels.size() - 1);
  Bytes cut_header = header_of(next);
  cut_header.resize(10);
  Bytes large_cut = encode_frame(sequence_frame(2, 3, 6, 301, 300));
  large_cut.resize(1000);
  FrameSpec commented = next;
  commented.comment = "a long comment";
  Bytes cut_comment = encode_frame(commented);
  // The comment lies between header and pixels; 4 of its 14 bytes remain.
  cut_comment.resize(HIS_HEADER_SIZE + 4);
  // An empty last member means that all the frames listed are whole. In negative_width the patch
  // sets the high byte of a little-endian 16-bit field, turning 5 into 0x8005, which is -32763 as
  // a signed number.
  return {
      {"one_12bit_frame", frames_of(1, 6, 4, 2), {}, {}},
      {"one_16bit_frame", frames_of(1, 2, 3, 3), {}, {}},
      {"16bit_frames", frames_of(6, 2, 7, 4), {}, {}},
      {"12bit_odd_width", frames_of(7, 6, 5, 4), {}, {}},
      {"12bit_odd_pixel_count", frames_of(5, 6, 5, 3), {}, {}},
      {"12bit_one_pixel", frames_of(3, 6, 1, 1), {}, {}},
      {"empty_12bit_frames", frames_of(3, 6, 0, 5), {}, {}},
      {"empty_16bit_frames", frames_of(3, 2, 5, 0), {}, {}},
      {"comments_growing_12bit", counted_comments(120, 6), {}, {}},
      {"comments_growing_16bit", counted_comments(12, 2), {}, {}},
      // Many blocks of the guessing walk, and one frame of another size among them.
      {"small_frames_one_odd", one_odd_size(3000, 2, 8), {}, {}},
      // Frames too large to take two to a block: their headers are read alone.
      {"large_frames", frames_of(3, 6, 301, 300), {}, {}},
      {"empty_file", {}, {}, {}},
      damaged("cut_pixels", cut_pixels),
      damaged("cut_header", cut_header),
      damaged("cut_comment", cut_comment),
      damaged("bad_magic", encode_frame(patched(next, 0, 'X'))),
      damaged("negative_width", encode_frame(patched(next, his_offset::WIDTH + 1, 0x80))),
      damaged("unknown_type", encode_frame(patched(next, his_offset::TYPE, 3))),
      damaged("shape_change", encode_frame(sequence_frame(3, 4, 6, 6, 3))),
      damaged("trailing_bytes", Bytes(10, 0x55)),
      {"large_frames_cut", frames_of(2, 6, 301, 300), large_cut, 2},
      {"first_frame_bad", {}, encode_frame(patched(next, 1, 'X')), 0},
  };
}

Bytes file_of(const SourceCase& test) {
  Bytes bytes = encode_file(test.frames);
  bytes.insert(bytes.end(), test.tail.begin(), test.tail.end());
  return bytes;
}

// The values quorvel writes for a frame: its pixels, the last of an odd 12-bit count without its
// low nibble, which the file does not hold.
std::vector<std::uint16_t> known_values(const FrameSpec& frame) {
  std::vector<std::uint16_t> values = frame.pixels;
  // Two 12-bit pixels share three bytes; an odd last one gets one byte, its upper eight bits. So
  // 15 pixels take 7 x 3 + 1 = 22 bytes, and a last pixel of 0xABC is read back as 0xAB0.
  if (frame.type == 6 && values.size() % 2 != 0) {
    values.back() = static_cast<std::uint16_t>(values.back() & 0xFF0U);
  }
  return values;
}

// What a walk over the headers finds: end is the frame that stopped it, and stays empty when the
// file ends right after a whole frame or holds nothing.
struct WalkOfFile {
  std::vector<std::int64_t> offsets;  // of the whole frames
  std::optional<WalkedFrame> end;
};

// The stream walk of quorvel-info over the file.
WalkOfFile stream_walk(const ScratchDir& dir, const Bytes& bytes) {
  write_bytes(dir.path() / "walked.his", bytes);
  FrameStatus failure = FrameStatus::WHOLE;
  const FilePtr stream = open_input((dir.path() / "walked.his").string().c_str(), failure);
  std::optional<FrameWalk> walk = start_walk(stream.get());
  WalkOfFile result;
  while (const std::optional<WalkedFrame> frame = walk_next(*walk)) {
    if (frame->status == FrameStatus::WHOLE) {
      result.offsets.push_back(frame->offset);
    } else {
      result.end = frame;
    }
  }
  return result;
}

FrameIndex indexed(const ByteSource& source, IndexWalk walk) {
  FrameIndex index;
  // A damaged file still indexes with OK, its damage told by index.end. EXPECT is used because
  // ASSERT needs a function returning void; after a failure the caller goes on with the index as
  // it is.
  EXPECT_EQ(index_frames(source, walk, index), SourceStatus::OK);
  return index;
}

ByteSource source_of(const Bytes& bytes) {
  // The span handed over is a view, so keep the bytes alive while the source is read. A temporary
  // passed within one call expression lives long enough.
  return memory_source(std::as_bytes(std::span(bytes)));
}

void expect_index_as_walk(const FrameIndex& index, const WalkOfFile& walk, const SourceCase& test) {
  // The counts are asserted first because the loop indexes walk.offsets and test.frames by frame
  // number. A failed ASSERT leaves just this helper; the calling test runs on.
  ASSERT_EQ(index.frames, walk.offsets.size());
  EXPECT_EQ(index.frames, test.whole.value_or(test.frames.size()));
  for (std::uint64_t frame = 0; frame < index.frames; ++frame) {
    const std::optional<FramePlace> place = frame_place(index, frame);
    ASSERT_TRUE(place.has_value());
    const auto at = static_cast<std::size_t>(frame);
    EXPECT_EQ(place->header_offset, walk.offsets[at]) << "frame " << frame;
    EXPECT_EQ(place->comment_length, static_cast<std::int64_t>(test.frames[at].comment.size()));
  }
  EXPECT_FALSE(frame_place(index, index.frames).has_value());
  ASSERT_EQ(index.end.has_value(), walk.end.has_value());
  if (walk.end) {
    EXPECT_EQ(index.end->status, walk.end->status);
    EXPECT_EQ(index.end->offset, walk.end->offset);
    EXPECT_EQ(index.end->number, walk.end->number);
    EXPECT_EQ(index.end->missing, walk.end->missing);
  }
}

void expect_same_index(const FrameIndex& guessed, const FrameIndex& plain) {
  ASSERT_EQ(guessed.frames, plain.frames);
  ASSERT_EQ(guessed.runs.size(), plain.runs.size());
  // Runs are compared one by one, since equal frame counts could hide a guess that split or joined
  // runs differently.
  for (std::size_t run = 0; run < plain.runs.size(); ++run) {
    EXPECT_EQ(guessed.runs[run].first, plain.runs[run].first);
    EXPECT_EQ(guessed.runs[run].count, plain.runs[run].count);
    EXPECT_EQ(guessed.runs[run].offset, plain.runs[run].offset);
    EXPECT_EQ(guessed.runs[run].stride, plain.runs[run].stride);
  }
  ASSERT_EQ(guessed.end.has_value(), plain.end.has_value());
  if (plain.end) {
    EXPECT_EQ(guessed.end->status, plain.end->status);
    EXPECT_EQ(guessed.end->offset, plain.end->offset);
  }
}

std::vector<std::uint16_t> values_of(const ByteSource& source, const FrameIndex& index,
                                     std::uint64_t frame, RowRange rows) {
  // The buffer must fit exactly: read_frame_values answers BUFFER_SIZE to one that is too large as
  // well. Calling value() requires a range inside the frame, so refused ranges are tested without
  // this helper.
  std::vector<std::uint16_t> values(static_cast<std::size_t>(row_values(index, rows).value()));
  ValueScratch scratch;
  EXPECT_EQ(read_frame_values(source, index, frame, rows, values, scratch), SourceStatus::OK);
  return values;
}

class FrameSourceTest : public testing::TestWithParam<SourceCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(FrameSourceTest, IndexesTheFramesTheHeaderWalkFindsWithEitherWalk) {
  const Bytes bytes = file_of(GetParam());
  const ByteSource source = source_of(bytes);
  const FrameIndex plain = indexed(source, IndexWalk::PLAIN);
  // The plain walk is checked against the stream walk and the frames as built, then the guessing
  // walk against the plain one, run by run. Later tests lean on this when they index with
  // GUESSING.
  expect_index_as_walk(plain, stream_walk(dir_, bytes), GetParam());
  expect_same_index(indexed(source, IndexWalk::GUESSING), plain);
}

// The statistics walk steps with blocks of its own memory, of any size (none without memory), and
// tallies the frames from the bytes each step read.
TEST_P(FrameSourceTest, StepsIntoBlocksOfAnySizeIndexAsThePlainWalkWithTheFileBytesAtTheirPlace) {
  const Bytes bytes = file_of(GetParam());
  const ByteSource source = source_of(bytes);
  const FrameIndex plain = indexed(source, IndexWalk::PLAIN);
  // Of the 86-byte frames, 200 bytes hold two and 5000 hold 58; a 135514-byte frame fits neither,
  // and with 0 the walk has to do without the block.
  for (const std::size_t block_size : {std::size_t{0}, std::size_t{200}, std::size_t{5000}}) {
    std::vector<std::byte> block(block_size);
    FrameIndex index;
    GuessingWalk walk = start_guessing_walk(source, index);
    StepBlock read;
    while (index_step(source, walk, index, block, read)) {
      ASSERT_LE(read.bytes, block.size());
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(read.offset);
      EXPECT_TRUE(std::equal(from, from + static_cast<std::ptrdiff_t>(read.bytes), block.begin(),
                             [](std::uint8_t file, std::byte held) {
                               return file == std::to_integer<std::uint8_t>(held);
                             }))
          << "block of " << block_size << " at " << read.offset;
    }
    EXPECT_EQ(walk.status, SourceStatus::OK);
    expect_same_index(index, plain);
  }
}

TEST_P(FrameSourceTest, ReadsEachFrameAndEveryRangeOfItsRowsAsBuilt) {
  const Bytes bytes = file_of(GetParam());
  const ByteSource source = source_of(bytes);
  const FrameIndex index = indexed(source, IndexWalk::GUESSING);
  // Reads 8 frames at the most: of up to 7 each one, of 120 each 16th, of 3000 each 376th.
  for (std::uint64_t frame = 0; frame < index.frames; frame += 1 + index.frames / 8) {
    const FrameSpec& built = GetParam().frames[static_cast<std::size_t>(frame)];
    const std::vector<std::uint16_t> whole = values_of(source, index, frame, all_rows(index));
    ASSERT_EQ(whole, known_values(built)) << "frame " << frame;
    HIS_Header header;
    ASSERT_EQ(read_frame_header(source, index, frame, header), SourceStatus::OK);
    EXPECT_TRUE(std::equal(header.bytes.begin(), header.bytes.end(), encode_frame(built).begin()));
    EXPECT_EQ(std::string(header.comment.data()), built.comment);
    // Rows of a large frame from a few places; of a small one, every range.
    const std::int64_t step = std::max<std::int64_t>(built.height / 4, 1);
    // A height of 300 gives steps of 75 and 15 ranges, a height of 3 steps of 1 and 10 ranges.
    // first runs up to the height itself, where a range of no rows is still valid and reads
    // nothing.
    for (std::int64_t first = 0; first <= built.height; first += step) {
      for (std::int64_t count = 0; first + count <= built.height; count += step) {
        const std::vector<std::uint16_t> rows = values_of(source, index, frame, {first, count});
        // At 12 bits and an odd width a row may start inside a byte: row 1 of a frame 5 wide
        // starts at pixel 5, 7.5 bytes into the data. Reading from there must give the same values
        // as the whole frame.
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(first * built.width);
        ASSERT_TRUE(std::equal(rows.begin(), rows.end(), at,
                               at + static_cast<std::ptrdiff_t>(count * built.width)))
            << "frame " << frame << " rows " << first << " + " << count;
      }
    }
  }
}

TEST_P(FrameSourceTest, ReadsAllFramesOnSeveralThreadsAsOneByOne) {
  const Bytes bytes = file_of(GetParam());
  const ByteSource source = source_of(bytes);
  const FrameIndex index = indexed(source, IndexWalk::GUESSING);
  const RowRange rows{all_rows(index).count / 3, all_rows(index).count - all_rows(index).count / 3};
  const auto per_frame = static_cast<std::size_t>(row_values(index, rows).value());
  std::vector<std::uint64_t> frames(static_cast<std::size_t>(index.frames));
  std::iota(frames.begin(), frames.end(), 0);
  std::vector<std::uint16_t> expected;
  for (const std::uint64_t frame : frames) {
    const std::vector<std::uint16_t> values = values_of(source, index, frame, rows);
    expected.insert(expected.end(), values.begin(), values.end());
  }
  for (const unsigned threads : {1U, 2U, 4U}) {
    // The filler is above the 12-bit maximum of 0xFFF, so a place no thread wrote to shows up in
    // the comparison of 12-bit files.
    std::vector<std::uint16_t> values(frames.size() * per_frame, 0xDEAD);
    const BulkResult result = read_frames_values(source, index, frames, rows, values, threads);
    EXPECT_EQ(result.status, SourceStatus::OK);
    EXPECT_EQ(values, expected) << threads << " threads";
  }
}

// Blocks end at a run's end and at their bytes, a frame at least; what a frame of a block gives is
// what the reads of that frame alone give.
TEST_P(FrameSourceTest, TakesFramesOutOfBlocksAsReadAlone) {
  const Bytes bytes = file_of(GetParam());
  const ByteSource source = source_of(bytes);
  const FrameIndex index = indexed(source, IndexWalk::GUESSING);
  // The fallback shape is for a file without a whole frame, where the loops below do nothing and
  // the size goes unused.
  const auto data_size =
      static_cast<std::size_t>(pixel_data_bytes(index.shape.value_or(FrameShape{})));
  FrameBlock block;
  // A limit of 1 byte gives blocks of one frame; 300 bytes take three frames of 86 bytes (258), as
  // a fourth would make 344.
  for (const std::int64_t max_bytes : {std::int64_t{1}, std::int64_t{300}, BATCH_BYTES}) {
    // The next block starts where the one just read ends, so the loop moves on only because the
    // read below is asserted and block_end is past first.
    for (std::uint64_t first = 0; first < index.frames; first = block.first + block.count) {
      const std::uint64_t end = block_end(index, first, index.frames, max_bytes);
      const FrameRun& run = *frame_run(index, first);
      ASSERT_GT(end, first);
      EXPECT_LE(end, run.first + run.count);
      EXPECT_TRUE(end == first + 1 ||
                  static_cast<std::int64_t>(end - first) * run.stride <= max_bytes);
      ASSERT_EQ(read_frame_block(source, index, first, end, block), SourceStatus::OK);
      for (std::uint64_t frame = first; frame < end; ++frame) {
        HIS_Header taken;
        std::vector<std::byte> data(data_size);
        ASSERT_EQ(take_block_frame(index, block, frame, taken, data), SourceStatus::OK);
        HIS_Header alone;
        std::vector<std::byte> data_alone(data_size);
        ASSERT_EQ(read_frame_header(source, index, frame, alone), SourceStatus::OK);
        ASSERT_EQ(read_frame_pixel_data(source, index, frame, data_alone), SourceStatus::OK);
        EXPECT_EQ(taken.bytes, alone.bytes) << "frame " << frame;
        EXPECT_EQ(taken.comment, alone.comment) << "frame " << frame;
        EXPECT_EQ(data, data_alone) << "frame " << frame;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FrameSourceTest, testing::ValuesIn(source_cases()),
                         [](const testing::TestParamInfo<SourceCase>& file) {
                           return file.param.name;
                         });

// Frames out of order, repeated, and from different runs go where the list puts them.
TEST(FrameSourceBulk, PutsFramesInTheListsOrder) {
  const Bytes bytes = encode_file(one_odd_size(40, 6, 5));
  const ByteSource source = source_of(bytes);
  const FrameIndex index = indexed(source, IndexWalk::GUESSING);
  // Frame 20 is the odd one with a comment: it comes twice in a row, then its neighbours on both
  // sides. 39 before 0 goes backwards, and 3 to 7 follow one another as a batch could take them.
  const std::vector<std::uint64_t> frames{39, 0, 20, 20, 19, 21, 3, 4, 5, 6, 7};
  const std::size_t per_frame = 25;
  std::vector<std::uint16_t> values(frames.size() * per_frame);
  ASSERT_EQ(read_frames_values(source, index, frames, all_rows(index), values, 2).status,
            SourceStatus::OK);
  for (std::size_t position = 0; position < frames.size(); ++position) {
    const std::vector<std::uint16_t> one =
        values_of(source, index, frames[position], all_rows(index));
    EXPECT_TRUE(std::equal(one.begin(), one.end(),
                           values.begin() + static_cast<std::ptrdiff_t>(position * per_frame)))
        << "position " << position;
  }
}

// What cannot be read is told, with the first frame of the list that failed.
TEST(FrameSourceBulk, TellsTheFirstFrameThatFailed) {
  const Bytes bytes = encode_file(frames_of(50, 6, 5, 3));
  const FrameIndex index = indexed(source_of(bytes), IndexWalk::PLAIN);
  std::vector<std::uint64_t> frames(50);
  std::iota(frames.begin(), frames.end(), 0);
  std::vector<std::uint16_t> values(std::size_t{50} * 15);
  // The file as it is after losing its last 100 bytes: frames 48 and 49 (86 bytes each) are cut.
  const Bytes shorter(bytes.begin(), bytes.end() - 100);
  for (const unsigned threads : {1U, 3U}) {
    // The index still lists 50 frames, so the reads run past the shortened data. With 3 threads
    // frame 49 may fail before 48 does, yet the result has to name 48, the first in the list.
    const BulkResult lost =
        read_frames_values(source_of(shorter), index, frames, all_rows(index), values, threads);
    EXPECT_EQ(lost.status, SourceStatus::READ_ERROR);
    EXPECT_EQ(lost.frame, 48U) << threads << " threads";
    EXPECT_EQ(lost.position, 48U);
  }
  // Numbers go from 0 to 49, so 50 is the first that does not exist. Put at place 7, it shows that
  // position counts places in the list, not frames.
  frames[7] = 50;
  const BulkResult missing =
      read_frames_values(source_of(bytes), index, frames, all_rows(index), values, 2);
  EXPECT_EQ(missing.status, SourceStatus::NO_SUCH_FRAME);
  EXPECT_EQ(missing.position, 7U);
  frames[7] = 7;
  // Rows 2 and 3 are asked of a frame that has rows 0 to 2. The buffer, sized for whole frames,
  // does not fit this range either, so the rows are checked before the size.
  EXPECT_EQ(read_frames_values(source_of(bytes), index, frames, {2, 2}, values, 2).status,
            SourceStatus::BAD_ROWS);
  values.pop_back();
  EXPECT_EQ(read_frames_values(source_of(bytes), index, frames, all_rows(index), values, 2).status,
            SourceStatus::BUFFER_SIZE);
}

TEST(FrameSourceReads, RefuseWhatTheIndexDoesNotHold) {
  const Bytes bytes = encode_file(frames_of(2, 6, 5, 3));
  const ByteSource source = source_of(bytes);
  const FrameIndex index = indexed(source, IndexWalk::PLAIN);
  ValueScratch scratch;
  std::vector<std::uint16_t> values(15);
  EXPECT_EQ(read_frame_values(source, index, 2, all_rows(index), values, scratch),
            SourceStatus::NO_SUCH_FRAME);
  // Row -1 lies before the frame and row 3 just past its last; {1, 1} is a good range of 5 values,
  // refused because the buffer holds 15.
  EXPECT_EQ(read_frame_values(source, index, 0, {-1, 1}, values, scratch), SourceStatus::BAD_ROWS);
  EXPECT_EQ(read_frame_values(source, index, 0, {3, 1}, values, scratch), SourceStatus::BAD_ROWS);
  EXPECT_EQ(read_frame_values(source, index, 0, {1, 1}, values, scratch),
            SourceStatus::BUFFER_SIZE);
  std::vector<std::byte> data(22);
  EXPECT_EQ(read_frame_pixel_data(source, index, 1, data), SourceStatus::OK);
  EXPECT_TRUE(
      std::equal(data.begin(), data.end(), std::as_bytes(std::span(bytes)).begin() + 64 + 22 + 64));
  data.pop_back();
  EXPECT_EQ(read_frame_pixel_data(source, index, 1, data), SourceStatus::BUFFER_SIZE);
  // The file changed under the index: another header where frame 1 was.
  Bytes changed = bytes;
  // Frame 1's header starts at byte 86. Its width goes from 5 to 9 while the index keeps the old
  // shape, and the read of the header notices the difference.
  changed[64 + 22 + his_offset::WIDTH] = 9;
  HIS_Header header;
  EXPECT_EQ(read_frame_header(source_of(changed), index, 1, header), SourceStatus::CHANGED);
  FrameBlock block;
  EXPECT_EQ(read_frame_block(source, index, 1, 3, block), SourceStatus::NO_SUCH_FRAME);
  EXPECT_EQ(read_frame_block(source_of({bytes.begin(), bytes.end() - 1}), index, 0, 2, block),
            SourceStatus::READ_ERROR);
  // A block with the changed header reads as OK; the change is told when frame 1 is taken out of
  // it.
  ASSERT_EQ(read_frame_block(source_of(changed), index, 0, 2, block), SourceStatus::OK);
  // data is still one byte short, and that is told before the changed header; with its 22 bytes
  // back, the same call answers CHANGED.
  EXPECT_EQ(take_block_frame(index, block, 1, header, data), SourceStatus::BUFFER_SIZE);
  data.push_back({});
  EXPECT_EQ(take_block_frame(index, block, 1, header, data), SourceStatus::CHANGED);
  EXPECT_EQ(take_block_frame(index, block, 0, header, data), SourceStatus::OK);
  ASSERT_EQ(read_frame_block(source, index, 1, 2, block), SourceStatus::OK);
  // The index knows frame 0, but the block was read from frame 1 on.
  EXPECT_EQ(take_block_frame(index, block, 0, header, data), SourceStatus::NO_SUCH_FRAME);
}

// A file that grew or was cut after its index was made, walked again from a frame both hold: the
// index is that of the file as it is now, whichever the walk.
TEST(FrameSourceIndex, WalkedAgainFromAFrameIsTheIndexOfTheFileAsItIsNow) {
  // The 120 frames take 11290 bytes. A third, 3763 bytes, holds 40 whole frames and a piece of the
  // next; half, 5645 bytes, holds 60 and a piece.
  const Bytes whole = encode_file(counted_comments(120, 6));
  const Bytes third(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
  const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  for (const IndexWalk walk : {IndexWalk::PLAIN, IndexWalk::GUESSING}) {
    for (const auto& [before, now] : {std::pair{&third, &whole}, std::pair{&whole, &half}}) {
      SCOPED_TRACE(testing::Message() << "walk " << static_cast<int>(walk) << ", " << before->size()
                                      << " to " << now->size() << " bytes");
      FrameIndex index = indexed(source_of(*before), walk);
      const FrameIndex expected = indexed(source_of(*now), walk);
      // Frame 25 is whole in the old file and the new. It lies inside the stretch of equal sizes
      // from frame 10 to 99, so the part before it and the part walked again have to join into the
      // runs a fresh walk finds.
      ASSERT_EQ(index_again_from(source_of(*now), walk, 25, index), SourceStatus::OK);
      expect_same_index(index, expected);
      EXPECT_EQ(index.file_size, expected.file_size);
    }
  }
}

TEST(FrameSourceFile, ReadsAFileAsItsBytesInMemory) {
  ScratchDir dir;
  const Bytes bytes = encode_file(counted_comments(30, 6));
  write_bytes(dir.path() / "in.his", bytes);
  SourceFile file;
  ASSERT_EQ(open_source_file((dir.path() / "in.his").string().c_str(), file), SourceStatus::OK);
  const FrameIndex index = indexed(file.bytes, IndexWalk::GUESSING);
  expect_same_index(index, indexed(source_of(bytes), IndexWalk::PLAIN));
  std::vector<std::uint64_t> frames(static_cast<std::size_t>(index.frames));
  std::iota(frames.begin(), frames.end(), 0);
  std::vector<std::uint16_t> from_file(frames.size() * 15);
  std::vector<std::uint16_t> from_memory(frames.size() * 15);
  ASSERT_EQ(read_frames_values(file.bytes, index, frames, all_rows(index), from_file, 2).status,
            SourceStatus::OK);
  ASSERT_EQ(
      read_frames_values(source_of(bytes), index, frames, all_rows(index), from_memory, 2).status,
      SourceStatus::OK);
  EXPECT_EQ(from_file, from_memory);

  SourceFile missing;
  EXPECT_EQ(open_source_file((dir.path() / "missing.his").string().c_str(), missing),
            SourceStatus::CANNOT_OPEN);
}

// A file cut after it was measured: both walks end at the first frame that can no longer be read.
TEST(FrameSourceFile, AFileCutAfterItsOpenEndsBothWalksAtTheSameFrame) {
  ScratchDir dir;
  const std::vector<FrameSpec> frames = frames_of(3000, 2, 8, 8);
  write_bytes(dir.path() / "in.his", encode_file(frames));
  SourceFile file;
  ASSERT_EQ(open_source_file((dir.path() / "in.his").string().c_str(), file), SourceStatus::OK);
  const std::uintmax_t frame_bytes = 64 + 128;
  // A frame is 64 + 8 x 8 x 2 = 192 bytes. The file keeps 2000 of them and 10 bytes of the next
  // header, while the opened source still has the size of 3000.
  std::filesystem::resize_file(dir.path() / "in.his", 2000 * frame_bytes + 10);
  const FrameIndex plain = indexed(file.bytes, IndexWalk::PLAIN);
  ASSERT_TRUE(plain.end.has_value());
  // Because the source goes by the size measured at its opening, the missing bytes count as a
  // failed read, not as a short file; index_frames still returns OK.
  EXPECT_EQ(plain.end->status, FrameStatus::READ_ERROR);
  EXPECT_EQ(plain.frames, 2000U);
  expect_same_index(indexed(file.bytes, IndexWalk::GUESSING), plain);
}

// The policy every run of frames takes its threads and batches from.
TEST(RunPolicy, BoundsThreadsByCoresAndMemoryAndBatchesSmallFrames) {
  struct Case {
    RunNeeds needs;
    unsigned threads;
    std::size_t batch;
    std::size_t block_frames;
  };
  const std::int64_t mib = std::int64_t{1} << 20;
  // For frames of 8192 bytes, threads times batch stays at 32: 2 x 16, 4 x 8, 16 x 2. At 64
  // threads the batch stops at 1, and a single thread takes 1 as well. block_frames is the block's
  // byte limit over the frame's size, 512 KiB / 1024 = 512, with at least one frame for a large
  // one and a size of 0 counted as 1.
  for (const Case& c : std::vector<Case>{
           {{1, 8192, 8192, BATCH_BYTES, MAX_RUN_THREADS}, 1, 1, 32},
           {{2, 8192, 8192, BATCH_BYTES, MAX_RUN_THREADS}, 2, 16, 32},
           {{16, 8192, 8192, BATCH_BYTES, MAX_RUN_THREADS}, 4, 8, 32},
           {{16, 8192, 0, BATCH_BYTES, 64}, 16, 2, 32},
           {{64, 8192, 0, BATCH_BYTES, 64}, 64, 1, 32},
           {{4, 6 * mib, 6 * mib, BATCH_BYTES, MAX_RUN_THREADS}, 4, 1, 1},
           {{2, 1024, 1024, std::int64_t{512} * 1024, MAX_RUN_THREADS}, 2, 16, 512},
           {{0, 0, 0, BATCH_BYTES, 0}, 1, 1, static_cast<std::size_t>(BATCH_BYTES)},
       }) {
    const RunPolicy policy = run_policy(c.needs);
    EXPECT_EQ(policy.threads, c.threads) << c.needs.cores << " cores, " << c.needs.frame_bytes;
    EXPECT_EQ(policy.batch, c.batch) << c.needs.cores << " cores, " << c.needs.frame_bytes;
    EXPECT_EQ(policy.block_frames, c.block_frames);
    EXPECT_EQ(policy.window, FRAMES_AHEAD);
  }
}

}  // namespace
