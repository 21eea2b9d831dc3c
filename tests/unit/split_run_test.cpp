// The split run in-process: the reopen of the input, and runs of two threads whose disk is slow
// where the test wants it.
#include "app/split_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/command_line.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

#ifdef __linux__
#include <sys/inotify.h>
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
// turn waits for that writer when it opens the FIFO first. So the test decides which frames finish
// first, without sleeping; the run's window of frames read ahead is larger than the test needs. Six
// 12-bit frames of 4 x 2 pixels go to 001/raw/a1.img to a6.img (frame k to a(k+1).img).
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

  // Waits for the thread writing the frame's slow image and reads the image to its end; checks
  // that it is the frame's whole image.
  void drain(std::size_t frame) const {
    EXPECT_EQ(read_bytes(image(frame)), expected_image(frames_[frame])) << "frame " << frame;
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

  [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  std::vector<FrameSpec> frames_;
};

TEST_F(SlowDisk, ImagesFinishedOutOfTurnAreShownInTurn) {
  make_slow(1);
  make_slow(4);
  const std::string input = put_input(encode_file(frames()));
  // Frame 4's image is complete while frame 1's is still waiting for the disk.
  const Outcome run = split(input, [this] {
    drain(4);
    drain(1);
  });
  EXPECT_EQ(run.out, progress(FRAMES) + "\ndone.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, EXIT_DONE);
  for (const std::size_t frame : {0U, 2U, 3U, 5U}) {
    EXPECT_EQ(read_bytes(image(frame)), expected_image(frames()[frame])) << "frame " << frame;
  }
}

// Frame 2's image cannot be written while frame 1's waits for the disk, and frame 3's is written
// meanwhile (and frames 4 and 5 after it, by the thread it freed). Only frame 2's message shows,
// after the names of frames 0 and 1, and no image of a later frame remains.
TEST_F(SlowDisk, AFailedWriteRemovesTheImagesOfLaterFramesWrittenMeanwhile) {
  struct Case {
    const char* what;
    void (*make_unwritable)(const fs::path&);
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"a folder in its place", [](const fs::path& path) { fs::create_directory(path); },
       "can not open " + name(2) + " for output\n", ""},
      {"a full disk", [](const fs::path& path) { fs::create_symlink("/dev/full", path); }, "",
       "can not finish writing " + name(2) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir() / "001");
    ASSERT_TRUE(fs::create_directories(dir() / "001" / "raw"));
    make_slow(1);
    c.make_unwritable(image(2));
    make_slow(3);
    const std::string input = put_input(encode_file(frames()));
    const Outcome run = split(input, [this] {
      drain(3);
      drain(1);
    });
    EXPECT_EQ(run.out, progress(2) + c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, EXIT_FAILED);
    EXPECT_EQ(read_bytes(image(0)), expected_image(frames()[0]));
    EXPECT_TRUE(fs::exists(fs::symlink_status(image(2))));
    for (std::size_t frame = 3; frame < FRAMES; ++frame) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(image(frame)))) << "frame " << frame;
    }
  }
}

// The read of frame 4, which is no frame, fails while frame 1's image waits for the disk: the disk
// thread lets it through only once the input is closed, as a failed read closes it. The read
// failure shows after the names of the frames before it, and not at all when the write of one of
// them failed; frame 4 and later get no image.
TEST_F(SlowDisk, AReadFailureWaitsForTheImagesBeforeItAndShowsOnlyIfTheyAllMadeIt) {
  struct Case {
    const char* what;
    bool frame_2_unwritable;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"every image written", false, progress(4) + "something wrong -- return value is 0",
       "This is not HIS image file.\n"},
      {"frame 2's image not written", true,
       progress(2) + "can not open " + name(2) + " for output\n", ""},
  };
  std::vector<FrameSpec> damaged = frames();
  damaged[4].header_patches = {{0, 'X'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir() / "001");
    ASSERT_TRUE(fs::create_directories(dir() / "001" / "raw"));
    make_slow(1);
    if (c.frame_2_unwritable) {
      fs::create_directory(image(2));
    }
    const std::string input = put_input(encode_file(damaged));
    const int closes = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(closes, 0);
    ASSERT_GE(inotify_add_watch(closes, (dir() / input).c_str(), IN_CLOSE_NOWRITE), 0);
    const Outcome run = split(input, [this, closes] {
      std::array<char, 4096> event{};
      EXPECT_GT(read(closes, event.data(), event.size()), 0);
      drain(1);
    });
    close(closes);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, EXIT_FAILED);
    EXPECT_EQ(fs::exists(image(3)), !c.frame_2_unwritable);
    EXPECT_FALSE(fs::exists(image(4)));
  }
}
#endif

}  // namespace
