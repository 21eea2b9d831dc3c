#include "info/plan_text.hpp"

#include "info/describe.hpp"
#include "layout/split_layout.hpp"

namespace {

// Folders listed by name in the text; --json lists them all.
constexpr std::size_t SHOWN_FOLDERS = 10;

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
  add_field(text, "outcome", plan_outcome(plan).text);
  return text;
}
