#include "info/plan_folders.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "companion/program_message.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/output_file.hpp"

namespace fs = std::filesystem;

namespace {

bool is_folder(const std::string& name) {
  std::error_code error;
  return fs::is_directory(name, error);
}

// What has an image's name: nothing, something quorvel's fopen "wb" opens (a file, device or FIFO
// that the user may write), or what stops it.
struct NameHolder {
  bool taken = false;
  std::optional<Blocker> blocker;
};

NameHolder name_holder(const std::string& name) {
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  switch (status.type()) {
    case fs::file_type::not_found:
      return {};
    case fs::file_type::directory:
      return {true, Blocker::FOLDER};
    case fs::file_type::regular:
    case fs::file_type::character:
    case fs::file_type::block:
    case fs::file_type::fifo:
      break;
    default:
      return {true, Blocker::NOT_A_FILE};
  }
  // Root may write whatever it likes, and so may quorvel run as root.
  if (!may_write(path_from_utf8(name))) {
    return {true, Blocker::NOT_WRITABLE};
  }
  return {true, std::nullopt};
}

}  // namespace

void check_folders(Plan& plan) {
  // At most MAX_PLAN_FOLDERS: they fit a size on every build.
  std::vector<bool> present(static_cast<std::size_t>(plan.folders));
  for (std::uint32_t loop = 1; loop <= plan.folders; ++loop) {
    present[loop - 1] = is_folder(loop_folder_name(loop));
    if (!present[loop - 1]) {
      plan.missing_loops.push_back(loop);
    }
  }
  for (std::uint64_t k = 0; k < plan.images; ++k) {
    const ImagePlace place = image_place(k, plan.loopnum);
    if (!present[place.loop - 1]) {
      continue;
    }
    std::string name = make_img_name(place.loop, place.part, plan.partnum);
    const NameHolder holder = name_holder(name);
    if (!holder.blocker) {
      plan.overwrites += holder.taken ? 1U : 0U;
    } else if (!plan.blocked) {
      plan.blocked = BlockedImage{k, std::move(name), *holder.blocker};
    }
  }
  plan.folders_checked = true;
}

int make_missing_folders(Plan& plan) {
  if (plan.count_check != CountCheck::PASSES) {
    print_program_message(INFO_PROGRAM,
                          "no folder made: quorvel would write nothing with these arguments\n");
    return INFO_FAILED;
  }
  if (!plan.folders_checked) {
    print_program_message(INFO_PROGRAM,
                          "no folder made: these arguments need %llu loop folders; "
                          "--make-folders makes at most %llu\n",
                          static_cast<unsigned long long>(plan.folders),
                          static_cast<unsigned long long>(MAX_PLAN_FOLDERS));
    return INFO_FAILED;
  }
  for (const std::uint32_t loop : plan.missing_loops) {
    const std::string name = loop_folder_name(loop);
    std::error_code error;
    fs::create_directories(name, error);
    if (error) {
      print_program_message(INFO_PROGRAM, "cannot make the folder %s: %s\n", name.c_str(),
                            error.message().c_str());
      plan.missing_loops.erase(
          plan.missing_loops.begin(),
          plan.missing_loops.begin() + static_cast<std::ptrdiff_t>(plan.folders_made));
      return INFO_FAILED;
    }
    ++plan.folders_made;
  }
  plan.missing_loops.clear();
  return INFO_CLEAN;
}
