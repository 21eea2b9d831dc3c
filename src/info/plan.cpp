#include "info/plan.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "info/describe.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/output_file.hpp"

namespace fs = std::filesystem;

namespace {

// Folders listed by name in the text; --json lists them all.
constexpr std::size_t SHOWN_FOLDERS = 10;

// quorvel's probe of the first frame fails before the count check for these.
bool probe_would_fail(const FileReport& report) {
  if (!report.first) {
    return true;
  }
  if (!report.damage || report.damage->number != 1) {
    return false;
  }
  switch (report.damage->status) {
    case FrameStatus::CUT_HEADER:
    case FrameStatus::CUT_COMMENT:
    case FrameStatus::BAD_MAGIC:
    case FrameStatus::NEGATIVE_FIELD:
    case FrameStatus::READ_ERROR:
      return true;
    case FrameStatus::WHOLE:
    case FrameStatus::CUT_PIXELS:
    case FrameStatus::UNKNOWN_TYPE:
    case FrameStatus::SHAPE_CHANGE:
    case FrameStatus::TRAILING_BYTES:
      return false;
  }
  return true;
}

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

// Which loop folders exist; counts the images of the plan that exist already and finds the first
// that quorvel cannot open.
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

// Why quorvel would not write every image, and how many it would write before that.
struct Outcome {
  std::uint64_t written;
  std::string text;
};

std::string blocker_text(Blocker blocker) {
  switch (blocker) {
    case Blocker::FOLDER:
      return "it is a folder";
    case Blocker::NOT_A_FILE:
      return "it is neither a file nor a device";
    case Blocker::NOT_WRITABLE:
      return "it is not writable";
  }
  return "unknown";
}

const char* blocker_json(Blocker blocker) {
  switch (blocker) {
    case Blocker::FOLDER:
      return "folder";
    case Blocker::NOT_A_FILE:
      return "not_a_file";
    case Blocker::NOT_WRITABLE:
      return "not_writable";
  }
  return "unknown";
}

// The frame of the first image that would go to a missing folder, if any.
std::optional<std::uint64_t> first_in_missing_folder(const Plan& plan) {
  // Part 1 takes loops 1, 2, ... first, so it is part 1's in the missing folder of the lowest loop.
  if (plan.missing_loops.empty()) {
    return std::nullopt;
  }
  return plan.missing_loops.front() - 1U;
}

Outcome outcome_of(const Plan& plan) {
  switch (plan.count_check) {
    case CountCheck::NOT_REACHED:
      return {0, "quorvel would stop at the first frame (error, read his-head) and write nothing"};
    case CountCheck::FAILS:
      return {0, "quorvel would stop at the count check and write nothing"};
    case CountCheck::PASSES:
      break;
  }
  if (!plan.folders_checked) {
    return {0, "unknown: " + std::to_string(plan.folders) +
                   " loop folders are more than --plan checks (" +
                   std::to_string(MAX_PLAN_FOLDERS) + ")"};
  }
  // Images that cannot be opened come before any frame the split cannot read; the first of them
  // in frame order stops it.
  const std::optional<std::uint64_t> missing = first_in_missing_folder(plan);
  if (plan.blocked && (!missing || plan.blocked->frame_index < *missing)) {
    return {plan.blocked->frame_index, "quorvel would write " +
                                           std::to_string(plan.blocked->frame_index) +
                                           " images and stop at " + plan.blocked->name + ": " +
                                           blocker_text(plan.blocked->blocker)};
  }
  if (missing) {
    const std::uint32_t loop = plan.missing_loops.front();
    return {*missing, "quorvel would write " + std::to_string(*missing) + " images and stop at " +
                          make_img_name(loop, 1, plan.partnum) +
                          ": its folder is missing (--make-folders makes the missing folders)"};
  }
  if (plan.stop) {
    return {plan.images, "quorvel would write " + std::to_string(plan.images) +
                             " images and stop at " + describe_frame(*plan.stop)};
  }
  if (plan.stop_at_end) {
    return {plan.images, "quorvel would write " + std::to_string(plan.images) +
                             " images and stop: the file ends after frame " +
                             std::to_string(plan.images)};
  }
  std::string text = "quorvel would write all " + std::to_string(plan.images) + " images";
  if (plan.overwrites > 0) {
    text += ", overwriting " + std::to_string(plan.overwrites) + " existing ones";
  }
  return {plan.images, text};
}

std::string count_check_text(const Plan& plan, const FileReport& report) {
  if (plan.count_check == CountCheck::NOT_REACHED) {
    return report.damage ? "not reached: " + describe_frame(*report.damage)
                         : "not reached: the file holds no frame";
  }
  std::string text = plan.count_check == CountCheck::PASSES ? "passes: " : "fails: ";
  text += "partnum " + std::to_string(plan.partnum) + " x loopnum " + std::to_string(plan.loopnum) +
          " = " + std::to_string(plan.shots) + " shots";
  if (plan.shots_wrapped) {
    text += " (modulo 2^32)";
  }
  return text + ", image_count " + std::to_string(image_count(*report.first));
}

std::string folder_list(const Plan& plan) {
  if (plan.missing_loops.empty()) {
    return "none";
  }
  std::string text = std::to_string(plan.missing_loops.size()) + ":";
  for (std::size_t i = 0; i < plan.missing_loops.size() && i < SHOWN_FOLDERS; ++i) {
    text += ' ';
    text += loop_folder_name(plan.missing_loops[i]);
  }
  if (plan.missing_loops.size() > SHOWN_FOLDERS) {
    text += " ...";
  }
  return text;
}

}  // namespace

Plan make_plan(const FileReport& report, const std::string& partnum_text,
               const std::string& loopnum_text) {
  Plan plan;
  plan.partnum_text = partnum_text;
  plan.loopnum_text = loopnum_text;
  plan.partnum = static_cast<std::uint32_t>(parse_count(partnum_text.c_str()));
  plan.loopnum = static_cast<std::uint32_t>(parse_count(loopnum_text.c_str()));
  plan.shots = plan.partnum * plan.loopnum;
  const std::uint64_t product = std::uint64_t{plan.partnum} * plan.loopnum;
  plan.shots_wrapped = product != plan.shots;
  if (!probe_would_fail(report)) {
    plan.count_check =
        plan.shots == image_count(*report.first) ? CountCheck::PASSES : CountCheck::FAILS;
  }
  plan.images = std::min(product, report.frames_found);
  if (plan.count_check == CountCheck::PASSES && product > report.frames_found) {
    plan.stop = report.damage;
    plan.stop_at_end = !report.damage;
  }
  if (plan.images > 0) {
    const ImagePlace last = image_place(plan.images - 1, plan.loopnum);
    plan.first_image = make_img_name(1, 1, plan.partnum);
    plan.last_image = make_img_name(last.loop, last.part, plan.partnum);
  }
  plan.folders = std::min<std::uint64_t>(plan.loopnum, plan.images);
  if (plan.folders <= MAX_PLAN_FOLDERS) {
    check_folders(plan);
  }
  return plan;
}

int make_missing_folders(Plan& plan) {
  if (plan.count_check != CountCheck::PASSES) {
    std::fputs("quorvel-info: no folder made: quorvel would write nothing with these arguments\n",
               stderr);
    return INFO_FAILED;
  }
  if (!plan.folders_checked) {
    print_console(stderr,
                  "quorvel-info: no folder made: these arguments need %llu loop folders; "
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
      print_console(stderr, "quorvel-info: cannot make the folder %s: %s\n", name.c_str(),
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

int plan_status(const Plan& plan) {
  const Outcome outcome = outcome_of(plan);
  const std::uint64_t asked = std::uint64_t{plan.partnum} * plan.loopnum;
  return plan.count_check == CountCheck::PASSES && plan.folders_checked && outcome.written == asked
             ? INFO_CLEAN
             : INFO_FOUND;
}

std::string plan_text(const Plan& plan, const FileReport& report) {
  std::string text;
  add_field(text, "command",
            "quorvel " + report.path + " " + plan.partnum_text + " " + plan.loopnum_text);
  add_field(text, "count check", count_check_text(plan, report));
  add_field(text, "images",
            plan.images == 0 ? "none"
                             : std::to_string(plan.images) + ", from " + plan.first_image + " to " +
                                   plan.last_image);
  add_field(text, "loop folders",
            plan.folders == 0
                ? "none"
                : std::to_string(plan.folders) + ", from " + loop_folder_name(1) + " to " +
                      loop_folder_name(static_cast<std::uint32_t>(plan.folders)));
  if (plan.folders_checked) {
    add_field(text, "missing folders", folder_list(plan));
    if (plan.folders_made > 0) {
      add_field(text, "folders made", std::to_string(plan.folders_made));
    }
    add_field(text, "overwritten images", std::to_string(plan.overwrites));
  }
  add_field(text, "outcome", outcome_of(plan).text);
  return text;
}

Json plan_json(const Plan& plan, const FileReport& report) {
  Json document;
  document["file"] = report.path;
  document["partnum"] = plan.partnum;
  document["loopnum"] = plan.loopnum;
  document["shots"] = plan.shots;
  document["image_count"] = image_count_json(report);
  switch (plan.count_check) {
    case CountCheck::PASSES:
      document["count_check"] = "passes";
      break;
    case CountCheck::FAILS:
      document["count_check"] = "fails";
      break;
    case CountCheck::NOT_REACHED:
      document["count_check"] = "not_reached";
      break;
  }
  document["images"] = plan.images;
  document["first_image"] = plan.first_image;
  document["last_image"] = plan.last_image;
  document["loop_folders"] = plan.folders;
  document["folders_checked"] = plan.folders_checked;
  document["missing_folders"] = Json::array();
  for (const std::uint32_t loop : plan.missing_loops) {
    document["missing_folders"].push_back(loop_folder_name(loop));
  }
  document["folders_made"] = plan.folders_made;
  document["overwritten_images"] = plan.overwrites;
  document["stops_at"] = plan.stop ? frame_json(*plan.stop) : Json(nullptr);
  document["blocked_image"] = nullptr;
  if (plan.blocked) {
    document["blocked_image"] = {{"name", plan.blocked->name},
                                 {"frame", plan.blocked->frame_index + 1},
                                 {"reason", blocker_json(plan.blocked->blocker)}};
  }
  const Outcome outcome = outcome_of(plan);
  document["images_written"] = outcome.written;
  document["outcome"] = outcome.text;
  document["status"] = plan_status(plan);
  return document;
}
