#include "layout/input_guard.hpp"

#include <algorithm>
#include <charconv>

#include "layout/split_layout.hpp"
#include "platform/utf8.hpp"

namespace {

// The name as the run compares it: Windows names that differ in case only name the same file.
std::string folded(std::string_view name) {
#ifdef _WIN32
  return ascii_lowercase(name);
#else
  return std::string(name);
#endif
}

// "aP.EXT" as the run names the part's file, without its folder.
std::string entry_name(const RunNames& names, std::uint32_t loop_number, std::uint32_t part) {
  const std::string image = make_img_name(loop_number, part, names.partnum);
  const std::string file = image.substr(image.rfind(PATH_SEPARATOR) + 1);
  return file.substr(0, file.size() - 3) + std::string(names.extension);
}

}  // namespace

std::optional<std::uint64_t> frame_of_entry(const RunNames& names, std::uint32_t loop_number,
                                            std::string_view name) {
  const std::string entry = folded(name);
  const std::size_t suffix = names.extension.size() + 1;
  if (entry.size() < suffix + 2 || entry.front() != 'a') {
    return std::nullopt;
  }
  std::uint32_t part = 0;
  const char* digits_end = entry.data() + entry.size() - suffix;
  const auto [end, error] = std::from_chars(entry.data() + 1, digits_end, part);
  if (error != std::errc{} || end != digits_end || part == 0 || part > names.partnum ||
      entry_name(names, loop_number, part) != entry) {
    return std::nullopt;
  }
  const std::uint64_t frame = std::uint64_t{part - 1} * names.loopnum + (loop_number - 1);
  if (frame < names.first) {
    return std::nullopt;
  }
  const std::uint64_t past_first = frame - names.first;
  const std::uint64_t within = past_first % names.period;
  const std::uint64_t page = past_first / names.period * names.taken + within;
  if (within >= names.taken || page >= names.count) {
    return std::nullopt;
  }
  return frame;
}

// The frames from `first` on that follow each other unbroken (a block of loops of one part, or
// every frame) name a folder each, as many as LOOPNUM at the most.
std::uint64_t loop_folders_written(const RunNames& names) {
  const std::uint64_t unbroken = names.taken == names.period ? names.loopnum : names.taken;
  return std::min({names.count, std::uint64_t{names.loopnum}, unbroken});
}

std::uint32_t nth_loop_written(const RunNames& names, std::uint64_t nth) {
  return image_place(names.first + nth, names.loopnum).loop;
}

std::optional<std::string> name_written_over(const RunNames& names, const FileIdentity& file) {
  for (std::uint64_t nth = 0; nth < loop_folders_written(names); ++nth) {
    const std::uint32_t loop = nth_loop_written(names, nth);
    const std::string folder = loop_folder_name(loop);
    const std::optional<std::string> entry =
        entry_naming_file(folder, file, [&names, loop](std::string_view name) {
          return frame_of_entry(names, loop, name).has_value();
        });
    if (entry) {
      return folder + PATH_SEPARATOR + *entry;
    }
  }
  return std::nullopt;
}
