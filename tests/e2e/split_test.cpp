// Splitting whole files: names, image bytes, progress lines and every failure on the way.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "e2e_fixture.hpp"
#include "full_disk.hpp"
#include "small_disk.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t HEADER_BYTES = 64;

struct Placement {
  unsigned loop;
  std::string file_name;
};

// Where frame k goes: loop k mod loopnum + 1, part k / loopnum + 1, the part padded to `digits`.
Placement placement(std::size_t k, unsigned loopnum, int digits) {
  std::string part = std::to_string(k / loopnum + 1);
  part.insert(0, static_cast<std::size_t>(std::max(0, digits - static_cast<int>(part.size()))),
              '0');
  return {static_cast<unsigned>(k % loopnum + 1), "a" + part + ".img"};
}

std::string progress_name(const Placement& at) {
  char loop[16];
  std::snprintf(loop, sizeof loop, "%03u", at.loop);
  return native_name(std::string(loop) + "/raw/" + at.file_name);
}

std::string header_lines(const std::vector<FrameSpec>& frames, const std::string& shots) {
  const std::string count = std::to_string(static_cast<std::int32_t>(frames.front().image_count));
  const std::string bits = frames.front().type == 6 ? "12 bits " : "16 bits ";
  return bits + count + " images\ntotal number of shot is " + shots + ".\nreading in.his.\n";
}

// Progress names of the first `written` frames.
std::string progress(std::size_t written, unsigned loopnum, int digits) {
  std::string out;
  for (std::size_t k = 0; k < written; ++k) {
    out += progress_name(placement(k, loopnum, digits)) + "\r";
  }
  return out;
}

class Split : public QuorvelRun {
 protected:
  // Splits frames, put into one file, into one part each of loop 1 and checks the whole run.
  void split_into_one_loop(const std::vector<FrameSpec>& frames) {
    const std::string file = put_file(encode_file(frames));
    const std::string shots = std::to_string(frames.size());
    expect_run(run({file, shots, "1"}), 0,
               header_lines(frames, shots) + progress(frames.size(), 1, 1) + "\ndone.\n", "");
    expect_images(frames, frames.size(), 1, 1);
  }

  void expect_images(const std::vector<FrameSpec>& frames, std::size_t written, unsigned loopnum,
                     int digits) {
    for (std::size_t k = 0; k < written; ++k) {
      const Placement at = placement(k, loopnum, digits);
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_EQ(read_bytes(image_path(dir(), at.loop, at.file_name)), expected_image(frames[k]));
    }
  }
};

TEST_F(Split, TwelveBitFramesGoToTheirLoopsAndParts) {
  struct Case {
    unsigned partnum;
    unsigned loopnum;
  };
  for (const Case c : {Case{2, 3}, Case{3, 2}, Case{1, 6}, Case{6, 1}}) {
    SCOPED_TRACE(std::to_string(c.partnum) + " x " + std::to_string(c.loopnum));
    make_loop_dirs(c.loopnum);
    const std::vector<FrameSpec> frames = frame_sequence(6, 6, 4, 2);
    const std::string file = put_file(encode_file(frames));
    expect_run(run({file, std::to_string(c.partnum), std::to_string(c.loopnum)}), 0,
               header_lines(frames, "6") + progress(6, c.loopnum, 1) + "\ndone.\n", "");
    expect_images(frames, 6, c.loopnum, 1);
    EXPECT_EQ(fs::file_size(image_path(dir(), 1, "a1.img")), 80U);
  }
}

TEST_F(Split, SixteenBitFramesAreCopiedWithCommentsDroppedAndOffsetsKept) {
  make_loop_dirs(2);
  std::vector<FrameSpec> frames = frame_sequence(4, 2, 3, 5);
  const std::string comments[] = {"", "a comment", std::string(300, 'c'), "x"};
  for (std::size_t k = 0; k < frames.size(); ++k) {
    frames[k].comment = comments[k];
    frames[k].x_offset = static_cast<std::uint16_t>(0x8001U + k);
    frames[k].y_offset = 0xFFFFU;
  }
  frames[1].pixels[0] = 0xFFFF;
  frames[1].pixels[1] = 0x8000;
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "2", "2"}), 0, header_lines(frames, "4") + progress(4, 2, 1) + "\ndone.\n",
             "");
  expect_images(frames, 4, 2, 1);
}

TEST_F(Split, OddPixelCountsKeepTheLastPixelsHighBits) {
  make_loop_dirs(1);
  const std::vector<FrameSpec> frames = frame_sequence(3, 6, 3, 3);
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "3", "1"}), 0, header_lines(frames, "3") + progress(3, 1, 1) + "\ndone.\n",
             "");
  expect_images(frames, 3, 1, 1);
  EXPECT_EQ(fs::file_size(image_path(dir(), 1, "a1.img")), 64U + 18U);
}

TEST_F(Split, ImagesOfAnEarlierRunAreOverwritten) {
  make_loop_dirs(1);
  write_bytes(image_path(dir(), 1, "a1.img"), Bytes(5000, 0xEE));
  const std::vector<FrameSpec> frames = frame_sequence(1, 6, 4, 2);
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "1", "1"}), 0, header_lines(frames, "1") + progress(1, 1, 1) + "\ndone.\n",
             "");
  expect_images(frames, 1, 1, 1);
}

TEST_F(Split, AWrappedProductSendsEveryFrameToPartOneUntilTheFileEnds) {
  make_loop_dirs(6);
  const std::vector<FrameSpec> frames = frame_sequence(6, 6, 4, 2);
  const std::string file = put_file(encode_file(frames));
  // partnum -1 counts as 4294967295: seven-digit part numbers, loops 1 to 6 of part 1.
  expect_run(run({file, "-1", "-6"}), 255,
             header_lines(frames, "6") + progress(6, 4294967290U, 7) +
                 "something wrong -- return value is 0",
             "EOF in input file (header)\n");
  expect_images(frames, 6, 4294967290U, 7);
}

TEST_F(Split, AMissingLoopDirectoryStopsTheRunAtItsFirstFrame) {
  make_loop_dirs(1);
  const std::vector<FrameSpec> frames = frame_sequence(6, 6, 4, 2);
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "2", "3"}), 255,
             header_lines(frames, "6") + progress(1, 3, 1) + "can not open " +
                 native_name("002/raw/a1.img") + " for output\n",
             "");
  expect_images(frames, 1, 3, 1);
  EXPECT_FALSE(fs::exists(dir() / "002"));
}

TEST_F(Split, AnImagePathThatIsADirectoryCannotBeOpened) {
  make_loop_dirs(1);
  fs::create_directory(image_path(dir(), 1, "a2.img"));
  const std::vector<FrameSpec> frames = frame_sequence(2, 2, 4, 2);
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "2", "1"}), 255,
             header_lines(frames, "2") + progress(1, 1, 1) + "can not open " +
                 native_name("001/raw/a2.img") + " for output\n",
             "");
}

#define SKIP_WITHOUT_FULL_DISK() GTEST_SKIP() << "no device here that stands in for a full disk"

// Splits frames, one part each of loop 1, where the first image goes to a full disk.
ToolRun run_on_full_disk(const FullDiskDir& full_disk, const std::vector<FrameSpec>& frames) {
  write_bytes(full_disk.path() / "in.his", encode_file(frames));
  return run_quorvel_in(full_disk.path(), {"in.his", std::to_string(frames.size()), "1"});
}

// Under wine the C runtime's close reports success although its flush failed: the small image was
// reported as written and the run as done.
TEST_F(Split, AFullDiskFailsTheRunWhetherTheLossShowsAtTheWriteOrAtTheClose) {
  struct Case {
    std::int16_t side;
    const char* err;
  };
  // 96 bytes wait in the stream's buffer until the close; 128 KiB of values are written at once.
  for (const Case c : {Case{4, "can not finish writing 001/raw/a1.img\n"},
                       Case{256, "something wrong in data3 area 1  65536\n"}}) {
    SCOPED_TRACE(c.side);
    const FullDiskDir full_disk;
    if (!full_disk.made()) {
      SKIP_WITHOUT_FULL_DISK();
    }
    const std::vector<FrameSpec> frames = frame_sequence(2, 2, c.side, c.side);
    expect_run(run_on_full_disk(full_disk, frames), 255, header_lines(frames, "2"),
               native_name(c.err));
  }
}

// With several threads, images of frames after a failing one may be begun or written before the
// failure shows; none of them may remain, and the console shows exactly what a run of one image
// after the other shows. Frame 13 fails for want of a file in the first case, and frame 1 on a full
// disk in the second (each frame to a loop of its own there), with later frames on the way.
TEST_F(Split, AFailedWriteLeavesTheImagesBeforeItAndNoneAfterIt) {
  const std::vector<FrameSpec> frames = frame_sequence(40, 6, 64, 64);
  make_loop_dirs(1);
  fs::create_directory(image_path(dir(), 1, "a13.img"));
  expect_run(run({put_file(encode_file(frames)), "40", "1"}), 255,
             header_lines(frames, "40") + progress(12, 1, 2) + "can not open " +
                 native_name("001/raw/a13.img") + " for output\n",
             "");
  expect_images(frames, 12, 1, 2);
  for (std::size_t k = 13; k < frames.size(); ++k) {
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, placement(k, 1, 2).file_name))) << k;
  }

  const FullDiskDir full_disk;
  if (!full_disk.made()) {
    SKIP_WITHOUT_FULL_DISK();
  }
  for (unsigned loop = 2; loop <= frames.size(); ++loop) {
    fs::create_directories(image_path(full_disk.path(), loop, "a1.img").parent_path());
  }
  write_bytes(full_disk.path() / "in.his", encode_file(frames));
  expect_run(run_quorvel_in(full_disk.path(), {"in.his", "1", "40"}), 255,
             header_lines(frames, "40"), native_name("can not finish writing 001/raw/a1.img\n"));
  for (unsigned loop = 2; loop <= frames.size(); ++loop) {
    EXPECT_FALSE(fs::exists(image_path(full_disk.path(), loop, "a1.img"))) << loop;
  }
}

// A 12-bit frame of 601 x 333 pixels (an odd count) is widened and written in several parts: the
// images hold every pixel, and a full disk shows at the write of a later part.
TEST_F(Split, LargeTwelveBitFramesAreWrittenWholeAndTheirLossIsReported) {
  make_loop_dirs(1);
  const std::vector<FrameSpec> frames = frame_sequence(2, 6, 601, 333);
  split_into_one_loop(frames);
  const FullDiskDir full_disk;
  if (!full_disk.made()) {
    SKIP_WITHOUT_FULL_DISK();
  }
  expect_run(run_on_full_disk(full_disk, frames), 255, header_lines(frames, "2"),
             "something wrong in data3 area 1  200133\n");
}

struct DamageCase {
  const char* what;
  // Changes frame 2 (index 1) of a three-frame 12-bit file of 4 x 2 pixels.
  void (*damage)(FrameSpec&);
  const char* err;
};

TEST_F(Split, ADamagedLaterFrameIsRejectedBeforeAnythingIsWrittenForIt) {
  const DamageCase cases[] = {
      {"no magic",
       [](FrameSpec& f) {
         f.header_patches = {{0, 'X'}};
       },
       "This is not HIS image file.\n"},
      {"negative comment_length", [](FrameSpec& f) { f.declared_comment_length = -3; },
       "frame 2 has a negative comment_length (-3)\n"},
      {"negative width", [](FrameSpec& f) { f.width = -4; }, "frame 2 has a negative width (-4)\n"},
      {"negative height", [](FrameSpec& f) { f.height = -2; },
       "frame 2 has a negative height (-2)\n"},
      {"unknown type", [](FrameSpec& f) { f.type = 3; },
       "frame 2 has pixel type 3; only 2 (16-bit) and 6 (12-bit) are read\n"},
      {"type change", [](FrameSpec& f) { f.type = 2; },
       "frame 2 has type 2 where the first frame has 6\n"},
      {"width change", [](FrameSpec& f) { f.width = 2; },
       "frame 2 has width 2 where the first frame has 4\n"},
      {"height change", [](FrameSpec& f) { f.height = 4; },
       "frame 2 has height 4 where the first frame has 2\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir() / "001");
    make_loop_dirs(1);
    std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 2);
    c.damage(frames[1]);
    const std::string file = put_file(encode_file(frames));
    expect_run(
        run({file, "3", "1"}), 255,
        header_lines(frames, "3") + progress(1, 1, 1) + "something wrong -- return value is 0",
        c.err);
    expect_images(frames, 1, 1, 1);
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, "a2.img")));
  }
}

TEST_F(Split, AFirstFrameOfAnUnknownTypeIsRejectedByTheReader) {
  make_loop_dirs(1);
  std::vector<FrameSpec> frames = frame_sequence(1, 4, 4, 2);
  const std::string file = put_file(encode_file(frames));
  expect_run(run({file, "1", "1"}), 255,
             "total number of shot is 1.\nreading in.his.\nsomething wrong -- return value is 0",
             "frame 1 has pixel type 4; only 2 (16-bit) and 6 (12-bit) are read\n");
}

TEST_F(Split, AFileCutShortFailsWhereTheCutFalls) {
  struct Case {
    const char* what;
    std::int16_t type;
    std::size_t keep_of_frame_three;  // bytes of the third frame that remain
    const char* err;
  };
  // Frames are 64 header bytes, a 7-byte comment and 12 (12-bit) or 16 (16-bit) data bytes.
  const Case cases[] = {
      {"at a frame boundary", 6, 0, "EOF in input file (header)\n"},
      {"inside a header", 6, 63, "EOF in input file (header)\n"},
      {"inside a comment", 6, 64 + 6, "EOF found (comment)\n"},
      {"before the pixel data", 6, 64 + 7, " Error reading at 0\n"},
      {"inside 12-bit data", 6, 64 + 7 + 11, " Error reading at 11\n"},
      {"inside 16-bit data, odd byte not counted", 2, 64 + 7 + 15, " Error reading at 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_loop_dirs(1);
    std::vector<FrameSpec> frames = frame_sequence(3, c.type, 4, 2);
    for (FrameSpec& frame : frames) {
      frame.comment = "comment";
    }
    Bytes bytes = encode_file(frames);
    bytes.resize(bytes.size() - encode_frame(frames[2]).size() + c.keep_of_frame_three);
    const std::string file = put_file(bytes);
    expect_run(
        run({file, "3", "1"}), 255,
        header_lines(frames, "3") + progress(2, 1, 1) + "something wrong -- return value is 0",
        c.err);
    expect_images(frames, 2, 1, 1);
  }
}

TEST_F(Split, AFrameAtTheStartOfAFileLargerThan4GiBIsSplit) {
  make_loop_dirs(1);
  const std::vector<FrameSpec> frames = frame_sequence(1, 2, 4, 2);
  const std::string file = put_file(encode_file(frames));
  // The file's size modulo 2^32 leaves less than the frame's data after its header: a size or
  // position kept in 32 bits would cut the frame short, and an input opened without large-file
  // support would not open at all. The rest of the file is a hole and is never read.
  fs::resize_file(dir() / file, (1ULL << 32U) + HEADER_BYTES + 8);
  expect_run(run({file, "1", "1"}), 0, header_lines(frames, "1") + progress(1, 1, 1) + "\ndone.\n",
             "");
  expect_images(frames, 1, 1, 1);
}

// What a run of a file cut at `cut` bytes prints, and how many whole frames it writes first.
struct CutOutcome {
  std::size_t frames_written;
  std::string out;
  std::string err;
};

CutOutcome cut_outcome(const std::vector<FrameSpec>& frames, std::size_t cut) {
  std::size_t start = 0;
  std::size_t k = 0;
  while (start + encode_frame(frames[k]).size() <= cut) {
    start += encode_frame(frames[k]).size();
    ++k;
  }
  const std::size_t into = cut - start;
  const std::size_t comment_end = 64 + frames[k].comment.size();
  const std::size_t unit = frames[k].type == 2 ? 2 : 1;
  std::string err;
  int probe_code = 0;
  if (into < 64) {
    err = "EOF in input file (header)\n";
    probe_code = -1;
  } else if (into < comment_end) {
    err = "EOF found (comment)\n";
    probe_code = -23;
  } else {
    // Whole items only: a trailing odd byte of 16-bit data is no value.
    err = " Error reading at " + std::to_string((into - comment_end) / unit) + "\n";
  }
  if (k == 0 && probe_code != 0) {
    return {0, "error, read his-head - " + std::to_string(probe_code), err};
  }
  return {k,
          header_lines(frames, std::to_string(frames.size())) + progress(k, 1, 1) +
              "something wrong -- return value is 0",
          err};
}

TEST_F(Split, AFileCutAtAnyByteFailsWhereTheCutFallsAfterWritingTheWholeFramesBeforeIt) {
  struct Case {
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
    bool every_offset;
  };
  // 12-bit frames of nine pixels end in a lone byte, cut at every offset; 16-bit frames are cut
  // inside their pixel data only (where a value can be cut in half), which keeps the runs few.
  for (const Case c : {Case{6, 3, 3, true}, Case{2, 4, 2, false}}) {
    std::vector<FrameSpec> frames = frame_sequence(3, c.type, c.width, c.height);
    frames[0].comment = "a first comment";
    frames[2].comment = "xyz";
    const Bytes whole = encode_file(frames);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      const CutOutcome expected = cut_outcome(frames, cut);
      if (!c.every_offset && !expected.err.starts_with(" Error reading at")) {
        continue;
      }
      SCOPED_TRACE("type " + std::to_string(c.type) + ", cut at " + std::to_string(cut));
      fs::remove_all(dir() / "001");
      make_loop_dirs(1);
      const std::string file = put_file(std::span(whole).first(cut));
      expect_run(run({file, "3", "1"}), 255, expected.out, expected.err);
      expect_images(frames, expected.frames_written, 1, 1);
      EXPECT_FALSE(
          fs::exists(image_path(dir(), 1, placement(expected.frames_written, 1, 1).file_name)));
      if (HasFailure()) {
        return;
      }
    }
  }
}

TEST_F(Split, FramesWithoutPixelsGiveImagesOfTheHeaderAlone) {
  struct Case {
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
  };
  for (const Case c : {Case{2, 0, 5}, Case{6, 7, 0}}) {
    SCOPED_TRACE(c.type);
    make_loop_dirs(1);
    const std::vector<FrameSpec> frames = frame_sequence(2, c.type, c.width, c.height);
    const std::string file = put_file(encode_file(frames));
    expect_run(run({file, "2", "1"}), 0,
               header_lines(frames, "2") + progress(2, 1, 1) + "\ndone.\n", "");
    expect_images(frames, 2, 1, 1);
    EXPECT_EQ(fs::file_size(image_path(dir(), 1, "a2.img")), 64U);
  }
}

TEST_F(Split, AHugeDeclaredFrameInAShortFileFailsAtItsReadWithoutNeedingItsMemory) {
  // 256 MiB of address space is far less than the 2 GiB the frame declares. A 32-bit build shows
  // it without the limit too: its own frame limit, 1 GiB, would refuse the declared frame.
  constexpr std::uint64_t address_space = 256ULL << 20U;
  if (sizeof(void*) >= 8) {
    SKIP_UNLESS_ADDRESS_LIMIT_HOLDS(address_space);
  }
  make_loop_dirs(1);
  FrameSpec frame = blank_frame(2, 32767, 32767, 1);
  frame.pixels.resize(50, 0x1234);
  const std::string file = put_file(encode_frame(frame));
  expect_run(run({file, "1", "1"}, {.address_space = address_space}), 255,
             header_lines({frame}, "1") + "something wrong -- return value is 0",
             " Error reading at 50\n");
}

// Windows has no address-space limit to set here (and wine applies no job-object memory limit
// either), so there this test could only skip; under wine's emulated 32-bit loader a skip's
// debugger output crashes the test process.
#ifndef _WIN32
TEST_F(Split, AFrameTooLargeForMemoryIsReportedAndNothingIsWritten) {
  if (sizeof(void*) < 8) {
    GTEST_SKIP() << "a 32-bit build refuses these frames by their size before allocating";
  }
  constexpr std::uint64_t address_space = 512ULL << 20U;
  SKIP_UNLESS_ADDRESS_LIMIT_HOLDS(address_space);
  // The read buffer is the one large buffer of either encoding (12-bit values are widened a small
  // chunk at a time): 1.5 GiB of 12-bit and 2 GiB of 16-bit data against 512 MiB.
  for (const std::int16_t frame_type : {std::int16_t{6}, std::int16_t{2}}) {
    SCOPED_TRACE(frame_type);
    make_loop_dirs(1);
    const FrameSpec frame = blank_frame(frame_type, 32767, 32767, 1);
    // The whole declared frame is in the file, as a hole that needs no disk.
    const std::string file = put_whole_frame(frame);
    expect_run(run({file, "1", "1"}, {.address_space = address_space}), 255,
               header_lines({frame}, "1"),
               "can not allocate memory for a frame of 32767 x 32767 pixels\n");
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, "a1.img")));
  }
}
#endif

TEST_F(Split, A32BitBuildRefusesAFrameWhoseBuffersExceedItsLimitBeforeAllocating) {
  if (sizeof(void*) >= 8) {
    GTEST_SKIP() << "a 64-bit build sets no frame limit of its own";
  }
  struct Case {
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
    const char* bytes;
  };
  for (const Case c : {Case{2, 32767, 32767, "2147352578"}, Case{6, 32767, 32767, "1610514433"},
                       Case{2, 23171, 23170, "1073744140"}, Case{6, 26755, 26755, "1073745037"}}) {
    SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.width));
    make_loop_dirs(1);
    const FrameSpec frame = blank_frame(c.type, c.width, c.height, 1);
    const std::string file = put_whole_frame(frame);
    expect_run(run({file, "1", "1"}), 255, header_lines({frame}, "1"),
               "a frame of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                   " pixels needs " + c.bytes +
                   " bytes of memory; a 32-bit build holds at most 1073741824\n");
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, "a1.img")));
  }
}

// Compares the image at path with the expected one: head, then zeros, then tail.
void expect_image_bytes(const fs::path& path, const Bytes& head, std::uint64_t size,
                        const Bytes& tail) {
  ASSERT_EQ(fs::file_size(path), size);
  std::ifstream in(path, std::ios::binary);
  Bytes chunk(1U << 20U);
  std::uint64_t offset = 0;
  std::uint64_t mismatches = 0;
  while (offset < size) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(count));
    ASSERT_TRUE(in) << "at " << offset;
    for (std::size_t i = 0; i < count; ++i, ++offset) {
      std::uint8_t expected = 0;
      if (offset < head.size()) {
        expected = head[static_cast<std::size_t>(offset)];
      } else if (offset >= size - tail.size()) {
        expected = tail[static_cast<std::size_t>(offset - (size - tail.size()))];
      }
      mismatches += chunk[i] != expected ? 1U : 0U;
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

TEST_F(Split, A32BitBuildSplitsALargeFrameByteExact) {
  if (sizeof(void*) >= 8) {
    GTEST_SKIP() << "a 64-bit build has address space to spare";
  }
  make_loop_dirs(1);
  // 17515 x 17515 12-bit pixels: 439 MiB of data read at once and a 585 MiB image, large for a
  // 32-bit process.
  // Distinct values at the start, and at the end a whole triplet and the odd last pixel's byte.
  FrameSpec frame = blank_frame(6, 17515, 17515, 1);
  frame.pixels = {0xABC, 0x123, 0xFFF, 0x001};
  const std::string file = put_whole_frame(frame, {0x45, 0x67, 0x89, 0xDE});
  expect_run(run({file, "1", "1"}), 0, header_lines({frame}, "1") + progress(1, 1, 1) + "\ndone.\n",
             "");
  const std::uint64_t pixels = 17515ULL * 17515ULL;
  expect_image_bytes(image_path(dir(), 1, "a1.img"), expected_image(frame),
                     HEADER_BYTES + 2 * pixels, {0x56, 0x04, 0x89, 0x07, 0xE0, 0x0D});
}

// What reaches a pipe from the console streams: a Windows console program's are in the C
// runtime's text mode, so each "\n" arrives as "\r\n"; the progress names' lone "\r" stays, so
// they still overwrite each other in a console window.
std::string platform_line_ends(const std::string& text) {
#ifdef _WIN32
  std::string out;
  for (const char c : text) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
#else
  return text;
#endif
}

TEST_F(Split, ConsoleLinesEndAsThePlatformsConsoleProgramsEndThem) {
  make_loop_dirs(1);
  std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 2);
  frames.pop_back();
  const std::string file = put_file(encode_file(frames));
  const ToolRun result = run({file, "3", "1"});
  EXPECT_EQ(result.raw_out, platform_line_ends(header_lines(frames, "3") + progress(2, 1, 1) +
                                               "something wrong -- return value is 0"));
  EXPECT_EQ(result.raw_err, platform_line_ends("EOF in input file (header)\n"));
  EXPECT_EQ(result.status, 255);
}

TEST_F(Split, AnInputNamedInAnyScriptInAFolderNamedSoIsSplit) {
  const std::string name = "測定 Müller Проба";
  const std::string path = native_name(name + "/" + name + ".his");
  fs::create_directory(dir() / utf8_path(name));
  make_loop_dirs(2);
  const std::vector<FrameSpec> frames = frame_sequence(4, 6, 4, 2);
  write_bytes(dir() / utf8_path(path), encode_file(frames));
  expect_run(run({path, "2", "2"}), 0,
             "12 bits 4 images\ntotal number of shot is 4.\nreading " + shown_name(path) + ".\n" +
                 progress(4, 2, 1) + "\ndone.\n",
             "");
  expect_images(frames, 4, 2, 1);
  const std::string missing = native_name(name + "/" + name + " 2.his");
  expect_run(run({missing, "2", "2"}), 255,
             "can not open " + shown_name(missing) + " for input\nerror, read his-head - -20", "");
}

TEST_F(Split, LostConsoleLinesFailARunThatHadNotFailedAlready) {
  if (!full_device()) {
    SKIP_WITHOUT_FULL_DISK();
  }
  make_loop_dirs(1);
  const std::vector<FrameSpec> frames = frame_sequence(2, 2, 4, 2);
  const std::string file = put_file(encode_file(frames));
  struct Case {
    const char* what;
    std::string input;
    const char* partnum;
    int status;
    std::size_t images;
  };
  const Case cases[] = {{"a whole split", file, "2", 255, 2},
                        {"counts that differ", file, "3", 1, 0},
                        {"a file that is not there", "missing.his", "2", 255, 0}};
  for (const StandardOutput output : {StandardOutput::FULL_DISK, StandardOutput::CLOSED}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (output == StandardOutput::CLOSED ? ", output closed" : ", output full"));
      fs::remove_all(dir() / "001" / "raw");
      make_loop_dirs(1);
      expect_run(run({c.input, c.partnum, "1"}, {.standard_output = output}), c.status, "",
                 "can not write to standard output\n");
      expect_images(frames, c.images, 1, 1);
      EXPECT_FALSE(fs::exists(image_path(dir(), 1, placement(c.images, 1, 1).file_name)));
    }
  }
}

// Runs the same split once on one core, where it has one thread, and then `runs` times as it
// comes, each time from what `reset` leaves; every run must show exactly what the one-thread run
// showed.
void expect_runs_as_on_one_core(const std::function<ToolRun(const RunLimits&)>& split,
                                const std::function<void()>& reset, int runs) {
  reset();
  const ToolRun one_thread = split({.one_core = true});
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    reset();
    expect_run(split({}), one_thread.status, one_thread.out, one_thread.err);
  }
}

#define SKIP_WITHOUT_SMALL_DISK() GTEST_SKIP() << "no file system can be mounted here"

// 175 images of 8 974 bytes into a disk of 1 049 KiB: the disk fills at one frame when the images
// are written one after the other. Images written ahead by other threads take room, and are
// removed again, so that the run shows exactly the same lines; no image after the failed one
// remains.
TEST_F(Split, AFillingDiskEndsTheRunAtTheFrameWhereOneThreadEndsIt) {
  const std::vector<FrameSpec> frames = frame_sequence(175, 2, 55, 81);
  put_file(encode_file(frames));
  const fs::path raw = dir() / "001" / "raw";
  const SmallFileSystem disk(raw, "1049k");
  if (!disk.mounted()) {
    SKIP_WITHOUT_SMALL_DISK();
  }
  expect_runs_as_on_one_core(
      [this](const RunLimits& limits) {
        return run({"in.his", "175", "1"}, limits);
      },
      [&raw] {
        for (const fs::directory_entry& image : fs::directory_iterator(raw)) {
          fs::remove(image.path());
        }
      },
      3);
  const ToolRun last = run({"in.his", "175", "1"});
  const std::size_t shown =
      static_cast<std::size_t>(std::count(last.out.begin(), last.out.end(), '\r'));
  ASSERT_LT(shown, frames.size());
  expect_images(frames, shown, 1, 3);
  for (std::size_t k = shown + 1; k < frames.size(); ++k) {
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, placement(k, 1, 3).file_name))) << k;
  }
}

// Twelve 12-bit frames of 2048 x 2048 pixels, where frame 5's image is a link into a disk too
// small for it, the names of frames 6 to 11 are symbolic links to files outside the loop folders
// and frame 12's is a hard link to frame 2's image. The write of frame 5 fails; nothing behind the
// later names changes, whatever other threads might have begun meanwhile, and the console shows
// what one thread shows.
TEST_F(Split, AFailedWriteChangesNothingBehindTheLinksOfLaterImages) {
  const std::vector<FrameSpec> frames = frame_sequence(12, 6, 2048, 2048);
  put_file(encode_file(frames));
  make_loop_dirs(1);
  const SmallFileSystem disk(dir() / "disk", "7m");
  if (!disk.mounted()) {
    SKIP_WITHOUT_SMALL_DISK();
  }
  const auto image = [this](std::size_t k) {
    return image_path(dir(), 1, placement(k, 1, 2).file_name);
  };
  fs::create_symlink(dir() / "disk" / "a05.img", image(4));
  fs::create_directory(dir() / "outside");
  const auto outside = [this](std::size_t k) {
    return dir() / "outside" / ("a" + std::to_string(k) + ".old");
  };
  for (std::size_t k = 5; k < 11; ++k) {
    write_bytes(outside(k), Bytes(10, static_cast<std::uint8_t>(k)));
    fs::create_symlink(outside(k), image(k));
  }
  write_bytes(image(1), Bytes(10, 1));
  fs::create_hard_link(image(1), image(11));
  expect_runs_as_on_one_core(
      [this](const RunLimits& limits) {
        return run({"in.his", "12", "1"}, limits);
      },
      [&image] {
        for (const std::size_t k : {0U, 2U, 3U}) {
          fs::remove(image(k));
        }
      },
      3);
  for (std::size_t k = 5; k < 11; ++k) {
    EXPECT_EQ(read_bytes(outside(k)), Bytes(10, static_cast<std::uint8_t>(k))) << k;
  }
  EXPECT_EQ(read_bytes(image(1)), expected_image(frames[1]));
  EXPECT_TRUE(fs::equivalent(image(1), image(11)));
}

#ifndef _WIN32

// Waits for the process to end, leaving it to be reaped by whoever started it.
void wait_for_end(long process) {
  siginfo_t info{};
  (void)waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOWAIT);
}

// Six 12-bit frames of 256 x 256 pixels, one part each, where frame 3's image is a FIFO: the test
// reads the first kilobyte of that image, so that it is half-written, and interrupts the tool
// there. The tool finishes the image (the test reads the rest) and stops between images: the
// interruption is taken by a thread of its own, so the tool may write another image or two before
// it stops, but it leaves every image whole, shows the name of each, names the last on standard
// error, writes none after it, and ends by the signal. A second interruption (another signal: two
// of one kind may arrive as one) ends it at once, while the image is still half-written.
TEST_F(Split, AnInterruptionLeavesNoHalfWrittenImage) {
  struct Case {
    std::vector<int> signals;
    bool one_core;
  };
  const Case cases[] = {{{SIGINT}, false},
                        {{SIGINT}, true},
                        {{SIGTERM}, false},
                        {{SIGHUP}, false},
                        {{SIGINT, SIGTERM}, false}};
  const std::vector<FrameSpec> frames = frame_sequence(6, 6, 256, 256);
  const Bytes whole = expected_image(frames[2]);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signals.size()) + " signal(s), first " +
                 std::to_string(c.signals.front()) + (c.one_core ? ", one core" : ""));
    fs::remove_all(dir() / "001");
    make_loop_dirs(1);
    const fs::path fifo = image_path(dir(), 1, "a3.img");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bool at_once = c.signals.size() > 1;
    Bytes drained;
    RunLimits limits{.time_limit = 60, .one_core = c.one_core};
    limits.while_running = [&](long process) {
      std::ifstream in(fifo, std::ios::binary);
      std::vector<char> first(1024);
      in.read(first.data(), static_cast<std::streamsize>(first.size()));
      for (const int signal_number : c.signals) {
        kill(static_cast<pid_t>(process), signal_number);
      }
      if (at_once) {
        wait_for_end(process);
      }
      drained.assign(first.begin(), first.end());
      drained.insert(drained.end(), std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
    };
    const ToolRun stopped = run({put_file(encode_file(frames)), "6", "1"}, limits);
    // The two signals may arrive in either order: the one that comes second ends the tool.
    EXPECT_TRUE(std::ranges::any_of(c.signals, [&](int sent) {
      return stopped.status == 128 + sent;
    })) << stopped.status;
    if (at_once) {
      EXPECT_EQ(stopped.err, "");
      EXPECT_LT(drained.size(), whole.size());
      continue;
    }
    EXPECT_EQ(drained, whole);
    const std::size_t shown =
        static_cast<std::size_t>(std::count(stopped.out.begin(), stopped.out.end(), '\r'));
    ASSERT_GE(shown, 3U);
    EXPECT_EQ(stopped.out, header_lines(frames, "6") + progress(shown, 1, 1));
    EXPECT_EQ(stopped.err, "interrupted: the images up to " +
                               progress_name(placement(shown - 1, 1, 1)) + " are complete\n");
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const fs::path image = image_path(dir(), 1, placement(k, 1, 1).file_name);
      if (k >= shown) {
        EXPECT_FALSE(fs::exists(image)) << k;
      } else if (k != 2) {
        EXPECT_EQ(read_bytes(image), expected_image(frames[k])) << k;
      }
    }
  }
}

// The reader of standard output goes away after 100 bytes while thousands of small images are
// being written: the tool stops between images as at an interruption, and every image it leaves
// is whole.
TEST_F(Split, AClosedPipeOnStandardOutputLeavesNoHalfWrittenImage) {
  const std::vector<FrameSpec> frames = frame_sequence(8000, 6, 16, 16);
  make_loop_dirs(1);
  const ToolRun stopped = run({put_file(encode_file(frames)), "8000", "1"},
                              {.standard_output = StandardOutput::PIPE_CLOSED_EARLY});
  EXPECT_EQ(stopped.status, 128 + SIGPIPE);
  EXPECT_EQ(stopped.out,
            (header_lines(frames, "8000") + progress(10, 1, 4)).substr(0, PIPE_BYTES_READ));
  const std::string before = "interrupted: the images up to 001/raw/a";
  ASSERT_EQ(stopped.err.substr(0, before.size()), before) << stopped.err;
  const std::size_t complete = std::stoul(stopped.err.substr(before.size(), 4));
  EXPECT_EQ(stopped.err,
            before + placement(complete - 1, 1, 4).file_name.substr(1) + " are complete\n");
  ASSERT_LT(complete, frames.size());
  expect_images(frames, complete, 1, 4);
  for (std::size_t k = complete; k < frames.size(); ++k) {
    EXPECT_FALSE(fs::exists(image_path(dir(), 1, placement(k, 1, 4).file_name))) << k;
  }
}

#endif

}  // namespace
