// The report as one JSON document, for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "his/frame_walk.hpp"
#include "info/report.hpp"

using Json = nlohmann::ordered_json;

// The summary: file, sizes, counts, the first frame, the partnum x loopnum pairs, the damage (a
// list, empty for none) and the exit status.
[[nodiscard]] Json report_json(const FileReport& report);

// The first header's image_count, or null when the file has no first header.
[[nodiscard]] Json image_count_json(const FileReport& report);

// One frame: number, offset, header fields (null where the header could not be read), status,
// and for a frame that is not whole what is wrong with it.
[[nodiscard]] Json frame_json(const WalkedFrame& frame);

// The document as text. Bytes that are not UTF-8 (a file name on Linux may hold any) become
// U+FFFD, so the output is always valid JSON.
[[nodiscard]] std::string json_text(const Json& document);

// The document written in pieces, so that a list of frames of any length needs no memory: the
// document's own keys, then a "frames" list filled one item at a time, then the end.
[[nodiscard]] std::string json_text_open_frames(const Json& document);
[[nodiscard]] std::string json_frame_item(const WalkedFrame& frame, bool first_item);
[[nodiscard]] std::string json_text_close_frames(bool any_item);

// The same pieces for any list item, and an end that adds the keys of rest after the list.
[[nodiscard]] std::string json_list_item(const Json& item, bool first_item);
[[nodiscard]] std::string json_text_close_frames_then(const Json& rest, bool any_item);
