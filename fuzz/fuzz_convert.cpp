// Fuzz target: quorvel-convert's input path over arbitrary bytes as a HIS file. The headers are
// surveyed, then the whole frames go into a multi-page TIFF in a scratch folder, as the program
// writes its stack. A conversion either leaves a TIFF that libtiff reads back with a page of the
// first frame's shape per whole frame, or fails and leaves nothing, no temporary file either.
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert_job.hpp"
#include "convert/source_frames.hpp"
#include "convert/stack_run.hpp"
#include "fuzz_check.hpp"
#include "his/frame_walk.hpp"
#include "platform/file_ptr.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of the process's own for the TIFFs, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(fs::temp_directory_path() / ("fuzz_convert-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    quiet_tiff_messages();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder(ScratchFolder&&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The TIFF holds `pages` pages of the shape, each of whose strips decodes.
void check_tiff(const fs::path& name, std::uint64_t pages, const FrameShape& shape) {
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(name.string().c_str(), "r"));
  FUZZ_CHECK(tiff != nullptr);
  FUZZ_CHECK(TIFFNumberOfDirectories(tiff.get()) == pages);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tiff.get())));
  std::uint64_t seen = 0;
  do {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FUZZ_CHECK(TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) == 1);
    FUZZ_CHECK(TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) == 1);
    FUZZ_CHECK(width == static_cast<std::uint32_t>(shape.width));
    FUZZ_CHECK(height == static_cast<std::uint32_t>(shape.height));
    std::uint64_t bytes = 0;
    strip.resize(static_cast<std::size_t>(TIFFStripSize(tiff.get())));
    for (std::uint32_t k = 0; k < TIFFNumberOfStrips(tiff.get()); ++k) {
      const tmsize_t got =
          TIFFReadEncodedStrip(tiff.get(), k, strip.data(), static_cast<tmsize_t>(strip.size()));
      FUZZ_CHECK(got > 0);
      bytes += static_cast<std::uint64_t>(got);
    }
    FUZZ_CHECK(bytes == std::uint64_t{2} * width * height);
    ++seen;
  } while (TIFFReadDirectory(tiff.get()) == 1);
  FUZZ_CHECK(seen == pages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder scratch;
  if (size == 0) {
    return 0;
  }
  std::vector<std::uint8_t> bytes(data, data + size);
  const FilePtr stream = memory_stream(bytes);
  std::optional<FrameWalk> walk = start_walk(stream.get());
  FUZZ_CHECK(walk.has_value());
  const SourceSurvey survey = survey_source(*walk);
  FUZZ_CHECK(survey.frames_whole * 64 <= size);
  FUZZ_CHECK(survey.comment_bytes <= size);
  FUZZ_CHECK(survey.first_shape.has_value() == (survey.frames_whole > 0));
  if (survey.damage) {
    FUZZ_CHECK(survey.damage->number == survey.frames_whole + 1);
  }
  if (survey.frames_whole == 0 || pixel_count(*survey.first_shape) == 0) {
    return 0;
  }

  ConvertJob job;
  job.input = stream.get();
  job.file = "fuzz.his";
  job.count = survey.frames_whole;
  job.shape = *survey.first_shape;
  // The last byte picks the compression, and whether the first page carries a description.
  job.compression = static_cast<Compression>(data[size - 1] % 3);
  StackOutput output;
  output.name = (scratch.path() / "out.tif").string();
  output.format =
      tiff_format_for(job.count, static_cast<std::uint32_t>(job.shape.width),
                      static_cast<std::uint32_t>(job.shape.height), survey.comment_bytes);
  if ((data[size - 1] & 4U) != 0) {
    output.description = "ImageJ=1.11a\nimages=" + std::to_string(job.count) + "\n";
  }
  const int status = write_stack(job, output);
  FUZZ_CHECK(status == CONVERT_DONE || status == CONVERT_FAILED);
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
    left.push_back(entry.path());
  }
  if (status == CONVERT_DONE) {
    FUZZ_CHECK(left.size() == 1 && left[0].filename() == "out.tif");
    check_tiff(left[0], job.count, job.shape);
    fs::remove(left[0]);
  } else {
    FUZZ_CHECK(left.empty());
  }
  return 0;
}
