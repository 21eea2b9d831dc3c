/*
 * Turns reports and walked frames into JSON, as one finished document or as text produced piece by
 * piece. In pieces, the opening call leaves the top-level object unclosed inside a "frames" list,
 * item calls extend that list, and one of the two closing calls ends both. No state is kept
 * between calls, so the caller must keep this order and pass flags that tell truly whether an item
 * has been written.
 */
#include "info/report_json.hpp"

#include "info/describe.hpp"

namespace {

constexpr int INDENT = 2;

// Bytes that are not valid UTF-8, as a path may hold, become replacement characters; the default
// handler would throw. Other non-ASCII text stays unescaped.
std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json first_frame_json(const FileReport& report) {
  if (!report.first) {
    return nullptr;
  }
  const HIS_Header& first = *report.first;
  const FrameShape shape = frame_shape(first);
  Json frame;
  frame["type"] = shape.type;
  frame["encoding"] = encoding_name(shape.type);
  frame["width"] = shape.width;
  frame["height"] = shape.height;
  frame["x_offset"] = load_le16(first.bytes, his_offset::X_OFFSET);
  frame["y_offset"] = load_le16(first.bytes, his_offset::Y_OFFSET);
  frame["comment_length"] = comment_length(first);
  frame["comment"] = nullptr;
  if (report.first_comment_read) {
    // The last element is the terminating zero, which must stay out of the text.
    frame["comment"] = latin1_to_utf8({first.comment.data(), first.comment.size() - 1});
  }
  frame["pixel_data_bytes"] = nullptr;
  // The size is computed only for a handled type with a usable pixel count; otherwise the key
  // stays null.
  if (is_handled_type(shape.type) && pixel_count(shape) >= 0) {
    frame["pixel_data_bytes"] = pixel_data_bytes(shape);
  }
  return frame;
}

}  // namespace

Json report_json(const FileReport& report) {
  Json document;
  document["file"] = report.path;
  document["file_size"] = report.file_size;
  document["frames_found"] = report.frames_found;
  document["image_count"] = image_count_json(report);
  document["image_count_matches"] = image_count_matches(report);
  document["first_frame"] = first_frame_json(report);
  Json pairs = Json::array();
  for (const auto& [partnum, loopnum] : count_pairs(report.frames_found)) {
    pairs.push_back({{"partnum", partnum}, {"loopnum", loopnum}});
  }
  document["partnum_loopnum"] = pairs;
  document["damage"] = Json::array();
  if (report.damage) {
    document["damage"].push_back(frame_json(*report.damage));
  }
  document["status"] = report_status(report);
  return document;
}

Json image_count_json(const FileReport& report) {
  return report.first ? Json(image_count(*report.first)) : Json(nullptr);
}

Json frame_json(const WalkedFrame& frame) {
  const HIS_Header& header = frame.header;
  Json item;
  item["frame"] = frame.number;
  item["offset"] = frame.offset;
  const auto field = [&](const char* name, std::int64_t value) {
    // Without a header the keys remain but hold null, so default header bytes never pass for
    // values from the file.
    item[name] = frame.header_read ? Json(value) : Json(nullptr);
  };
  field("comment_length", comment_length(header));
  field("width", width(header));
  field("height", height(header));
  field("type", type(header));
  field("x_offset", load_le16(header.bytes, his_offset::X_OFFSET));
  field("y_offset", load_le16(header.bytes, his_offset::Y_OFFSET));
  item["status"] = status_kind(frame.status);
  if (frame.status == FrameStatus::WHOLE) {
    return item;
  }
  item["bytes_to_end"] = frame.bytes_to_end;
  if (frame.missing > 0) {
    item["missing_bytes"] = frame.missing;
  }
  if (frame.field.name != nullptr) {
    item["field"] = frame.field.name;
    item["value"] = frame.field.value;
    if (frame.status == FrameStatus::SHAPE_CHANGE) {
      item["first_value"] = frame.field.first_value;
    }
  }
  item["message"] = describe_status(frame);
  return item;
}

std::string json_text(const Json& document) {
  return dump(document, INDENT) + "\n";
}

// The document needs at least one key: an empty object dumps as {} without the line break searched
// for here.
std::string json_text_open_frames(const Json& document) {
  std::string text = dump(document, INDENT);
  // The dump ends with the closing brace on a line of its own; the list goes before it.
  text.erase(text.rfind('\n'));
  return text + ",\n  \"frames\": [";
}

std::string json_frame_item(const WalkedFrame& frame, bool first_item) {
  return json_list_item(frame_json(frame), first_item);
}

// The separator goes before the item, so no comma is left dangling when the list ends. Indent -1
// keeps each item on one line.
std::string json_list_item(const Json& item, bool first_item) {
  return (first_item ? "\n    " : ",\n    ") + dump(item, -1);
}

// Here too rest needs at least one key. Its own closing brace, left in the text, ends the object
// that json_text_open_frames began.
std::string json_text_close_frames_then(const Json& rest, bool any_item) {
  std::string keys = dump(rest, INDENT);
  // The dump starts with the opening brace on a line of its own; its keys follow the list.
  keys.erase(0, keys.find('\n'));
  return (any_item ? "\n  ]," : "],") + keys + "\n";
}

// With no items the bracket directly follows the opening one, giving [].
std::string json_text_close_frames(bool any_item) {
  return any_item ? "\n  ]\n}\n" : "]\n}\n";
}
