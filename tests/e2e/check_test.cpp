// The argument and first-frame checks, before anything is written.
#include "e2e_fixture.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string USAGE = "Usage is 'quorvel hisfile partnum loopnum'\n";

TEST_F(QuorvelRun, WrongArgumentCountsPrintTheUsageLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in.his", "1"}, {"in.his", "1", "1", "1"}}) {
    expect_run(run(args), 255, USAGE, "");
  }
}

struct ProbeCase {
  const char* what;
  Bytes file;
  int code;
  const char* err;
};

FrameSpec with_patches(std::vector<std::pair<std::size_t, std::uint8_t>> patches) {
  FrameSpec frame = frame_sequence(1, 6, 4, 2).front();
  frame.header_patches = std::move(patches);
  return frame;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST_F(QuorvelRun, EachProbeFailurePrintsItsMessageAndCode) {
  FrameSpec short_comment = frame_sequence(1, 6, 4, 2).front();
  short_comment.comment = "12345";
  short_comment.declared_comment_length = 10;
  const ProbeCase cases[] = {
      {"empty", {}, -1, "EOF in input file (header)\n"},
      {"63 bytes", cut(encode_frame(with_patches({})), 63), -1, "EOF in input file (header)\n"},
      {"MI", encode_frame(with_patches({{0, 'M'}, {1, 'I'}})), -21,
       "This is not HIS image file.\n"},
      {"im", encode_frame(with_patches({{0, 'i'}, {1, 'm'}})), -21,
       "This is not HIS image file.\n"},
      {"zero byte", encode_frame(with_patches({{0, 0}})), -21, "This is not HIS image file.\n"},
      {"short comment", cut(encode_frame(short_comment), 64 + 5), -23, "EOF found (comment)\n"},
      {"negative comment_length", encode_frame(with_patches({{3, 0x80}})), -24,
       "frame 1 has a negative comment_length (-32768)\n"},
      {"negative width", encode_frame(with_patches({{4, 0xFF}, {5, 0xFF}})), -24,
       "frame 1 has a negative width (-1)\n"},
      {"negative height", encode_frame(with_patches({{7, 0x90}})), -24,
       "frame 1 has a negative height (-28670)\n"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = put_file(c.file);
    expect_run(run({file, "1", "1"}), 255, "error, read his-head - " + std::to_string(c.code),
               c.err);
  }
}

TEST_F(QuorvelRun, AnInputThatCannotBeOpenedIsReportedOnStandardOutput) {
  std::filesystem::create_directory(dir() / "folder.his");
  for (const std::string file : {"missing.his", "folder.his"}) {
    expect_run(run({file, "1", "1"}), 255,
               "can not open " + file + " for input\nerror, read his-head - -20", "");
  }
}

TEST_F(QuorvelRun, BitsLineFollowsTheType) {
  struct Case {
    std::int16_t type;
    const char* bits_line;
  };
  for (const Case& c :
       {Case{6, "12 bits 5 images\n"}, Case{2, "16 bits 5 images\n"}, Case{3, ""}, Case{0, ""}}) {
    FrameSpec frame = frame_sequence(1, c.type, 4, 2).front();
    frame.image_count = 5;
    const std::string file = put_file(encode_frame(frame));
    expect_run(
        run({file, "2", "2"}), 1,
        std::string(c.bits_line) + "total number of shot is 4.\nerror: 5 and 4 are not same.\n",
        "");
  }
}

TEST_F(QuorvelRun, ImageCountIsAssembledFromBothHalves) {
  const std::string file =
      put_file(encode_frame(with_patches({{14, 0x10}, {15, 0x00}, {16, 0x01}, {17, 0x00}})));
  expect_run(
      run({file, "16", "1"}), 1,
      "12 bits 65552 images\ntotal number of shot is 16.\nerror: 65552 and 16 are not same.\n", "");
}

TEST_F(QuorvelRun, ArgumentsAreConvertedAndMultipliedIn32Bits) {
  struct Case {
    const char* partnum;
    const char* loopnum;
    const char* shots;
  };
  FrameSpec frame = frame_sequence(1, 2, 2, 2).front();
  frame.image_count = 0xFFFFFFFBU;  // -5 as a signed count, which no case below gives
  const std::string file = put_file(encode_frame(frame));
  for (const Case& c :
       {Case{"abc", "3", "0"}, Case{"+2", "3", "6"}, Case{"3x", "2", "6"}, Case{"  4", "-1", "-4"},
        Case{"99999999999", "1", "2147483647"}, Case{"-99999999999", "1", "-2147483648"},
        Case{"2147483647", "2", "-2"}, Case{"65536", "65537", "65536"}, Case{"-1", "-6", "6"}}) {
    SCOPED_TRACE(std::string(c.partnum) + " x " + c.loopnum);
    expect_run(run({file, c.partnum, c.loopnum}), 1,
               std::string("16 bits -5 images\ntotal number of shot is ") + c.shots +
                   ".\nerror: -5 and " + c.shots + " are not same.\n",
               "");
  }
}

TEST_F(QuorvelRun, AMatchingCountStartsTheSplit) {
  make_loop_dirs(5);
  const std::vector<FrameSpec> frames = frame_sequence(20, 6, 4, 2);
  const std::string file = put_file(encode_file(frames));
  const ToolRun result = run({file, "4", "5"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      result.out.starts_with("12 bits 20 images\ntotal number of shot is 20.\nreading in.his.\n" +
                             native_name("001/raw/a1.img") + "\r"))
      << result.out;
  EXPECT_EQ(result.err, "");
}

TEST_F(QuorvelRun, AZeroCountMatchesAnEmptyRunWhateverTheType) {
  struct Case {
    std::int16_t type;
    const char* partnum;
    const char* loopnum;
  };
  // -1 parts of no loops: 4294967295 empty parts, which must not be counted through one by one.
  for (const Case& c : {Case{6, "letters", "3"}, Case{3, "letters", "3"}, Case{6, "-1", "0"}}) {
    SCOPED_TRACE(std::string(c.partnum) + " x " + c.loopnum);
    FrameSpec frame = frame_sequence(1, c.type, 4, 2).front();
    frame.image_count = 0;
    const std::string bits = c.type == 6 ? "12 bits 0 images\n" : "";
    // Only the header: the run reads no frame at all.
    const std::string file = put_file(cut(encode_frame(frame), 64));
    expect_run(run({file, c.partnum, c.loopnum}), 0,
               bits + "total number of shot is 0.\nreading in.his.\n\ndone.\n", "");
  }
}

// Inputs that are no regular file, each open until the end of the test. On Linux: a pipe, as a
// shell's process substitution hands it over (/dev/fd/N), holding a whole file; a FIFO without a
// writer; a device. On Windows: a device and a named pipe whose server never writes.
class StreamInputs {
 public:
  // dir and file serve the Linux inputs only.
  StreamInputs([[maybe_unused]] const std::filesystem::path& dir,
               [[maybe_unused]] const Bytes& file) {
#ifdef _WIN32
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\quorvel-test-" + std::to_wstring(GetCurrentProcessId());
    pipe_ = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0,
                             nullptr);
    names_ = {"NUL", std::filesystem::path(pipe_name).string()};
#else
    int ends[2];
    if (pipe(ends) == 0) {
      pipe_ = ends[0];
      (void)write(ends[1], file.data(), file.size());
      close(ends[1]);
    }
    mkfifo((dir / "fifo.his").c_str(), 0600);
    names_ = {"/dev/fd/" + std::to_string(pipe_), "fifo.his", "/dev/zero"};
#endif
  }
  ~StreamInputs() {
#ifdef _WIN32
    CloseHandle(pipe_);
#else
    close(pipe_);
#endif
  }
  StreamInputs(const StreamInputs&) = delete;
  StreamInputs& operator=(const StreamInputs&) = delete;
  StreamInputs(StreamInputs&&) = delete;
  StreamInputs& operator=(StreamInputs&&) = delete;

  [[nodiscard]] const std::vector<std::string>& names() const {
    return names_;
  }

 private:
#ifdef _WIN32
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
  int pipe_ = -1;
#endif
  std::vector<std::string> names_;
};

// Such an input cannot be read twice from its start: the probe took the start of a pipe and the
// split read on from its middle (with frames of 4096 bytes, frames 2 to 6 became images 1 to 5 and
// the run was "done."), and the reopen of a FIFO waited for a writer forever.
TEST_F(QuorvelRun, AnInputThatIsNoRegularFileIsRefusedBeforeAnythingIsWritten) {
  make_loop_dirs(1);
  // Six frames of 4096 bytes, of which the first five are split.
  std::vector<FrameSpec> frames = frame_sequence(6, 2, 42, 48);
  frames.front().image_count = 5;
  const Bytes file = encode_file(frames);
  ASSERT_EQ(file.size(), 6U * 4096U);
  const StreamInputs inputs(dir(), file);
  for (const std::string& input : inputs.names()) {
    SCOPED_TRACE(input);
    expect_run(run({input, "5", "1"}, {.time_limit = 60}), 255,
               "can not open " + input + " for input\nerror, read his-head - -20",
               input + " is a pipe or a device, not a regular file: save it to a file first\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir() / "001" / "raw"));
  }
}

}  // namespace
