// Fuzz target: the whole tool (probe, shot check, split) on an arbitrary file. The last eight bytes
// of the input are partnum and loopnum (little-endian signed 32-bit), passed as decimal text; the
// rest is the HIS file. Each run works in a fresh scratch directory on a memory file system with
// the first few loop directories made, so the images it writes are bounded by the input's size.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/command_line.hpp"
#include "app/exit_status.hpp"
#include "fuzz_check.hpp"
#include "his/his_header.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ARGUMENT_BYTES = 8;
// Loops 1 to 3 have their directories; a later loop fails at the open of its image.
constexpr std::int32_t LOOP_DIRS = 3;

fs::path scratch_base() {
  const fs::path shm = "/dev/shm";
  return fs::is_directory(shm) ? shm : fs::temp_directory_path();
}

// The scratch directory, made once per process and removed at its end. It is never destroyed:
// the exit handler runs after the destructors of statics made later than its registration.
const fs::path& scratch_dir() {
  static const fs::path* const dir = [] {
    const auto* path = new fs::path(scratch_base() / ("quorvel-fuzz-" + std::to_string(getpid())));
    fs::create_directories(*path);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch_dir(), ignored);
    });
    return path;
  }();
  return *dir;
}

std::int32_t load_argument(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
      static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U);
}

void prepare(const fs::path& dir, const std::uint8_t* data, std::size_t size) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    fs::remove_all(entry.path());
  }
  for (int loop = 1; loop <= LOOP_DIRS; ++loop) {
    fs::create_directories(dir / ("00" + std::to_string(loop)) / "raw");
  }
  std::ofstream out(dir / "in.his", std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good());
}

std::uintmax_t count_images(const fs::path& dir) {
  std::uintmax_t images = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    images += entry.path().extension() == ".img" ? 1U : 0U;
  }
  return images;
}

// Every image holds the 64-byte header and width x height 16-bit values of the first frame.
void check_image_sizes(const fs::path& dir, const std::uint8_t* file) {
  HIS_Header first;
  std::copy_n(file, first.bytes.size(), first.bytes.begin());
  const auto image_size = static_cast<std::uintmax_t>(static_cast<std::int64_t>(HIS_HEADER_SIZE) +
                                                      2 * pixel_count(frame_shape(first)));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".img") {
      FUZZ_CHECK(entry.file_size() == image_size);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < ARGUMENT_BYTES) {
    return 0;
  }
  const std::size_t file_size = size - ARGUMENT_BYTES;
  const std::int32_t partnum = load_argument(data + file_size);
  const std::int32_t loopnum = load_argument(data + file_size + 4);
  const fs::path& dir = scratch_dir();
  prepare(dir, data, file_size);

  const std::string part_text = std::to_string(partnum);
  const std::string loop_text = std::to_string(loopnum);
  const std::array<const char*, 4> argv{"quorvel", "in.his", part_text.c_str(), loop_text.c_str()};
  // The tool writes below the working directory; the caller's is restored for its next input.
  const fs::path caller_dir = fs::current_path();
  fs::current_path(dir);
  const int status = run_quorvel(static_cast<int>(argv.size()), argv.data());
  fs::current_path(caller_dir);
  // "done." only when every shot has its whole image; the names of one run are all different.
  if (status == EXIT_DONE) {
    const std::uint32_t shots =
        static_cast<std::uint32_t>(partnum) * static_cast<std::uint32_t>(loopnum);
    FUZZ_CHECK(count_images(dir) == shots);
    if (shots != 0) {
      check_image_sizes(dir, data);
    }
  }
  return 0;
}
