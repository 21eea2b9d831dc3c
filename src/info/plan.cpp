#include "info/plan.hpp"

#include <algorithm>

#include "info/describe.hpp"
#include "info/plan_folders.hpp"
#include "layout/split_layout.hpp"

namespace {

// quorvel's probe of the first frame fails before the count check for these.
bool probe_would_fail(const FileReport& report) {
  if (!report.first) {
    return true;
  }
  return report.damage && report.damage->number == 1 && stops_probe(report.damage->status);
}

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

// The frame of the first image that would go to a missing folder, if any.
std::optional<std::uint64_t> first_in_missing_folder(const Plan& plan) {
  // Part 1 takes loops 1, 2, ... first, so it is part 1's in the missing folder of the lowest loop.
  if (plan.missing_loops.empty()) {
    return std::nullopt;
  }
  return plan.missing_loops.front() - 1U;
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

PlanOutcome plan_outcome(const Plan& plan) {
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

int plan_status(const Plan& plan) {
  const PlanOutcome outcome = plan_outcome(plan);
  const std::uint64_t asked = std::uint64_t{plan.partnum} * plan.loopnum;
  return plan.count_check == CountCheck::PASSES && plan.folders_checked && outcome.written == asked
             ? INFO_CLEAN
             : INFO_FOUND;
}
