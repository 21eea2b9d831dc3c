/*
 * Builds the JSON of the statistics in three pieces that the caller prints in turn: a head before
 * the walk, one item per frame during it, and a tail once the totals are known. Keys come out in
 * the order they are assigned here, because Json is an ordered_json. What has no value is written
 * as null, and lists are present even when empty.
 */
#include "info/stats_json.hpp"

#include "words/status_text.hpp"

namespace {

Json shape_json(const std::optional<FrameShape>& shape) {
  // The type test also guards the dereference of encoding_of below.
  if (!shape || !is_handled_type(shape->type)) {
    return nullptr;
  }
  return {{"encoding", encoding_name(shape->type)},
          {"width", shape->width},
          {"height", shape->height},
          {"pixels", pixel_count(*shape)},
          {"saturation_value", saturation_value(*encoding_of(shape->type))}};
}

Json damage_json(const SequenceStats& stats) {
  // Made an array explicitly: a default Json is null, so an undamaged file would otherwise give
  // null instead of [].
  Json damage = Json::array();
  if (stats.damage) {
    damage.push_back(frame_json(*stats.damage));
  }
  return damage;
}

}  // namespace

Json stats_head_json(const std::string& path, const OddThresholds& thresholds) {
  Json document;
  document["file"] = path;
  document["thresholds"] = {{"saturated_percent", thresholds.saturated_percent},
                            {"far_mads", thresholds.far_mads},
                            {"mad_floor", MAD_FLOOR}};
  return document;
}

// A frame without pixels has no values: null where they would be.
Json frame_stats_json(const FrameStats& stats) {
  const bool values = has_values(stats);
  // Both branches are wrapped in Json to give the conditional one type; auto lets integers stay
  // integers and doubles stay doubles.
  const auto value = [values](auto number) { return values ? Json(number) : Json(nullptr); };
  return {{"frame", stats.number},     {"pixels", stats.pixels},
          {"min", value(stats.min)},   {"max", value(stats.max)},
          {"mean", value(stats.mean)}, {"deviation", value(stats.deviation)},
          {"zeros", stats.zeros},      {"saturated", stats.saturated}};
}

Json stats_tail_json(const SequenceStats& stats, const std::optional<FrameShape>& shape,
                     int status) {
  Json document;
  document["frame_shape"] = shape_json(shape);
  document["frames_with_statistics"] = stats.frames;
  document["frames_without_values"] = stats.without_values;
  const MeanSpread& spread = stats.spread;
  document["means"] = {
      {"low", spread.low}, {"high", spread.high}, {"median", spread.median}, {"mad", spread.mad}};
  Json odd = Json::array();
  // One item per reason, so a frame odd for two reasons is listed twice under the same number.
  for (const OddFrame& frame : stats.odd) {
    odd.push_back({{"frame", frame.number}, {"reason", odd_reason_kind(frame.reason)}});
  }
  document["odd_frames"] = odd;
  document["damage"] = damage_json(stats);
  document["unreadable_frame"] = stats.unreadable ? Json(*stats.unreadable) : Json(nullptr);
  document["status"] = status;
  return document;
}
