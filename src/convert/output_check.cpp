#include "convert/output_check.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "companion/input.hpp"
#include "companion/program_message.hpp"
#include "convert/convert_job.hpp"
#include "his/input_stream.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/file_ptr.hpp"
#include "platform/utf8.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAGIC_BYTES = 4;

// A regular file that starts as a classic TIFF or a BigTIFF does, of either byte order, or holds
// nothing at all to lose.
bool holds_tiff_or_nothing(const std::string& name) {
  const std::optional<std::string> start = file_start(name, MAGIC_BYTES);
  if (!start) {
    return false;
  }
  using namespace std::string_view_literals;
  return start->empty() || *start == "II*\0"sv || *start == "MM\0*"sv || *start == "II+\0"sv ||
         *start == "MM\0+"sv;
}

// An existing output that may not be replaced; a missing one, or one that is no file (a folder),
// is left for the write to report.
int check_existing(const std::string& name, fs::file_type type, OutputPolicy policy) {
  if (type == fs::file_type::not_found || type == fs::file_type::none) {
    return CONVERT_DONE;
  }
  if (policy.no_clobber) {
    print_program_message(CONVERT_PROGRAM,
                          "%s exists, and --no-clobber keeps it: nothing written\n", name.c_str());
    return CONVERT_FAILED;
  }
  if (type == fs::file_type::fifo || type == fs::file_type::socket) {
    print_program_message(CONVERT_PROGRAM,
                          "cannot write %s: it is a pipe or FIFO, and a TIFF needs a file it "
                          "can seek in: nothing written\n",
                          name.c_str());
    return CONVERT_FAILED;
  }
  const bool replaceable = policy.force || type == fs::file_type::directory ||
                           (type == fs::file_type::regular && holds_tiff_or_nothing(name));
  if (!replaceable) {
    print_program_message(CONVERT_PROGRAM,
                          "%s exists and is not a TIFF: left as it is (--force writes over "
                          "it): nothing written\n",
                          name.c_str());
    return CONVERT_FAILED;
  }
  return CONVERT_DONE;
}

fs::file_type type_of(const std::string& name) {
  std::error_code error;
  return fs::status(path_from_utf8(name), error).type();
}

// What the entry is, its links followed. The listing tells a regular file as such, so that a rerun
// over its own files looks at none of them again.
fs::file_type type_of_entry(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.is_regular_file(error)) {
    return fs::file_type::regular;
  }
  return entry.status(error).type();
}

}  // namespace

bool has_tiff_extension(const std::string& name) {
  const std::string lower = ascii_lowercase(name);
  return lower.ends_with(".tif") || lower.ends_with(".tiff");
}

int check_stack_output(const std::string& name, const std::string& file,
                       const std::optional<FileIdentity>& input, OutputPolicy policy) {
  if (input_written_over(CONVERT_PROGRAM, file, input, name)) {
    return CONVERT_FAILED;
  }
  return check_existing(name, type_of(name), policy);
}

int check_each_outputs(const RunNames& names, const std::string& file,
                       const std::optional<FileIdentity>& input, OutputPolicy policy) {
  if (input) {
    if (const std::optional<std::string> name = name_written_over(names, *input)) {
      print_input_written_over(CONVERT_PROGRAM, *name, file);
      return CONVERT_FAILED;
    }
  }
  // The names that exist, each with its type, checked in frame order so that the first in that
  // order is the one named.
  std::map<std::uint64_t, std::pair<std::string, fs::file_type>> existing;
  for (std::uint64_t nth = 0; nth < loop_folders_written(names); ++nth) {
    const std::uint32_t loop = nth_loop_written(names, nth);
    const std::string folder = loop_folder_name(loop);
    std::error_code error;
    for (fs::directory_iterator entry(path_from_utf8(folder), error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
      const std::u8string text = entry->path().filename().u8string();
      const std::string entry_name(text.begin(), text.end());
      if (const std::optional<std::uint64_t> frame = frame_of_entry(names, loop, entry_name)) {
        std::string name = folder;
        name += PATH_SEPARATOR;
        name += entry_name;
        existing[*frame] = {std::move(name), type_of_entry(*entry)};
      }
    }
  }
  for (const auto& [frame, name_and_type] : existing) {
    if (check_existing(name_and_type.first, name_and_type.second, policy) != CONVERT_DONE) {
      return CONVERT_FAILED;
    }
  }
  return CONVERT_DONE;
}

std::optional<std::string> cannot_seek(std::FILE* stream) {
  if (std::fseek(stream, 0, SEEK_CUR) == 0) {
    return std::nullopt;
  }
  return "it cannot seek, and a TIFF needs a file that can";
}
