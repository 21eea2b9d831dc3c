#include "info/plan_json.hpp"

#include "layout/split_layout.hpp"

namespace {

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

}  // namespace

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
  const PlanOutcome outcome = plan_outcome(plan);
  document["images_written"] = outcome.written;
  document["outcome"] = outcome.text;
  document["status"] = plan_status(plan);
  return document;
}
