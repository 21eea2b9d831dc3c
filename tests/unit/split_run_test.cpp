// The split run in-process: the reopen of the input, and runs of two threads whose disk is slow
// where the test wants it.
#include "app/split_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "app/exit_status.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

HIS_Header first_header(const Bytes& file) {
  HIS_Header header;
  std::copy_n(file.begin(), header.bytes.size(), header.bytes.begin());
  return header;
}

TEST(SplitRun, AnInputThatCannotBeReopenedEndsTheRunWithItsOwnStatus) {
  const ScratchDir dir;
  fs::create_directory(dir.path() / "folder.his");
  const Bytes first = encode_frame(blank_frame(6, 4, 2, 1));
  for (const std::string name : {"folder.his", "missing.his"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    const HIS_Header header = first_header(first);
    testing::internal::CaptureStdout();
    const int status = run_split(path.c_str(), 1, 1, header, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can not open " + path + " for input\n");
    EXPECT_EQ(status, EXIT_CANNOT_REOPEN);
  }
}

#ifdef __linux__
// Two threads, whatever the machine has, and FIFOs in place of some images: the thread writing such
// an image waits in its open until the test's disk thread opens the FIFO, and the disk thread in
// turn waits for that writer when it opens the FIFO first. Six 12-bit frames of 4 x 2 pixels go to
// 001/raw/a1.img to a6.img (frame k to a(k+1).img).
class SlowDisk : public testing::Test {
 protected:
  static constexpr std::uint32_t FRAMES = 6;
  static constexpr unsigned THREADS = 2;

  SlowDisk() : frames_(frame_sequence(FRAMES, 6, 4, 2)) { dir_.make_loop_dirs(1); }

  [[nodiscard]] fs::path image(std::size_t frame) const { return dir_.path() / name(frame); }
  [[nodiscard]] static std::string name(std::size_t frame) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "001/raw/a%zu.img", frame + 1);
    return text.data();
  }
  // The progress names of frames [0, count).
  [[nodiscard]] static std::string progress(std::size_t count) {
    std::string out;
    for (std::size_t frame = 0; frame < count; ++frame) {
      out += name(frame) + "\r";
    }
    return out;
  }
  [[nodiscard]] const std::vector<FrameSpec>& frames() const { return frames_; }

  void make_slow(std::size_t frame) const { ASSERT_EQ(mkfifo(image(frame).c_str(), 0600), 0); }

  // Opens the frame's slow image, which waits for the thread writing it, and checks the images of
  // the frames before it: a name that is no plain file is written in its turn, once they are all
  // complete. Then reads the image to its end and checks that it is the frame's whole image.
  void drain(std::size_t frame) const {
    std::ifstream in(image(frame), std::ios::binary);
    for (std::size_t before = 0; before < frame; ++before) {
      if (!fs::is_fifo(image(before))) {
        EXPECT_EQ(read_bytes(image(before)), expected_image(frames_[before]))
            << "frame " << before << " when frame " << frame << "'s image was begun";
      }
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected_image(frames_[frame]))
        << "frame " << frame;
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Splits `input` (in the working directory) with the disk thread running beside the run.
  Outcome split(const std::string& input, const std::function<void()>& disk) {
    const HIS_Header header = first_header(encode_frame(frames_.front()));
    std::thread disk_thread(disk);
    const fs::path caller_dir = fs::current_path();
    fs::current_path(dir_.path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_split(input.c_str(), FRAMES, 1, header, THREADS);
    Outcome outcome{status, testing::internal::GetCapturedStdout(),
                    testing::internal::GetCapturedStderr()};
    fs::current_path(caller_dir);
    disk_thread.join();
    return outcome;
  }

  [[nodiscard]] std::string put_input(std::span<const std::uint8_t> bytes) const {
    write_bytes(dir_.path() / "in.his", bytes);
    return "in.his";
  }

  // Adds bytes to the input or cuts it to `size` bytes, as a program still writing it or cutting it
  // short would: the bytes before stay as they are.
  void append_to_input(std::span<const std::uint8_t> bytes) const {
    std::ofstream out(dir_.path() / "in.his", std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void cut_input(std::uintmax_t size) const { fs::resize_file(dir_.path() / "in.his", size); }

 private:
  ScratchDir dir_;
  std::vector<FrameSpec> frames_;
};

// A FIFO (a device, a link) is no file of the run's own: it is opened only in its turn, exactly as
// one thread opens it, and never ahead while earlier images are still being written.
TEST_F(SlowDisk, NamesThatAreNoPlainFilesAreWrittenInTheirTurn) {
  make_slow(1);
  make_slow(4);
  const std::string input = put_input(encode_file(frames()));
  const Outcome run = split(input, [this] {
    drain(1);
    drain(4);
  });
  EXPECT_EQ(run.out, progress(FRAMES) + "\ndone.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, EXIT_DONE);
  for (const std::size_t frame : {0U, 2U, 3U, 5U}) {
    EXPECT_EQ(read_bytes(image(frame)), expected_image(frames()[frame])) << "frame " << frame;
  }
}

// The frames are placed by a walk of the file made when the run starts, and a frame the file no
// longer holds as placed is looked at where the file stands when it is read: as the one-pass reader
// reads it, on to the frames of a file that grew after the walk, or up to a cut, with the reader's
// line for it. Frame 0's image waits for its turn, so every later frame is read after the change,
// and the images of frames read again are read from the file as it is then. (A cut is not timed
// after the walk: a reader may hold a later frame's bytes, read ahead with the frames before.)
TEST_F(SlowDisk, AnInputThatGrowsOrIsCutDuringTheRunIsReadAsItStandsThen) {
  const Bytes whole = encode_file(frames());
  const std::size_t frame_bytes = whole.size() / FRAMES;
  make_slow(0);
  make_slow(1);
  {
    SCOPED_TRACE("grows");
    const std::span<const std::uint8_t> first_two = std::span(whole).first(2 * frame_bytes);
    const Outcome run = split(put_input(first_two), [&] {
      drain(0);
      append_to_input(std::span(whole).subspan(first_two.size()));
      drain(1);
    });
    EXPECT_EQ(run.out, progress(FRAMES) + "\ndone.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, EXIT_DONE);
  }
  {
    SCOPED_TRACE("is cut");
    for (std::size_t frame = 2; frame < FRAMES; ++frame) {
      fs::remove(image(frame));
    }
    const Outcome run = split(put_input(whole), [&] {
      // Frame 3 keeps 5 of its 12 bytes of pixel data.
      cut_input(4 * frame_bytes - 7);
      drain(0);
      drain(1);
    });
    EXPECT_EQ(run.out, progress(3) + "something wrong -- return value is 0");
    EXPECT_EQ(run.err, " Error reading at 5\n");
    EXPECT_EQ(run.status, EXIT_FAILED);
    for (const std::size_t frame : {3U, 4U, 5U}) {
      EXPECT_FALSE(fs::exists(image(frame))) << "frame " << frame;
    }
  }
}
#endif

}  // namespace
