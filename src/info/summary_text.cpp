/*
 * Turns a FileReport into the summary a person reads, and walked frames into the rows of a table.
 * The summary is gathered in one string, field by field, and the details of the first frame go in
 * only when the report has a first header. The table's heading and rows are made separately and
 * line up only because their format strings use the same widths.
 */
#include "info/summary_text.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>

#include "info/describe.hpp"

namespace {

// Longer comments are cut in the summary (--json has them whole).
constexpr std::size_t SHOWN_COMMENT_BYTES = 200;
// More pairs than this are too many to take in at a glance (--json lists them all).
constexpr std::size_t SHOWN_PAIRS = 24;

// Needs report.first to be set, which summary_text checks before add_first_frame. A header count
// of 10 in a file of 8 frames reads "10 (first header; does not match the 8 frames found)".
std::string count_text(const FileReport& report) {
  const std::uint32_t count = image_count(*report.first);
  return std::to_string(count) + (image_count_matches(report)
                                      ? " (first header; matches the frames found)"
                                      : " (first header; does not match the " +
                                            std::to_string(report.frames_found) + " frames found)");
}

// The two early returns come first because the code after them relies on a comment that was read
// whole, with its terminating zero: on an empty vector, size() - 1 would wrap round to a huge
// length.
std::string comment_text(const FileReport& report) {
  if (comment_length(*report.first) < 0) {
    return "(none: its length is negative)";
  }
  if (!report.first_comment_read) {
    return "(not read: the file does not hold it whole)";
  }
  const std::vector<char>& comment = report.first->comment;
  const std::size_t length = comment.size() - 1;  // without the terminating zero
  // The limit counts the comment's bytes before escaping, so the text shown can be longer. A
  // comment of 200 bytes appears whole; one of 250 shows its first 200 and then "... (cut; 250
  // bytes in all)".
  const std::span<const char> shown(comment.data(), std::min(length, SHOWN_COMMENT_BYTES));
  std::string text(1, '"');
  text += escape_comment(shown);
  text += '"';
  if (shown.size() < length) {
    text += "... (cut; " + std::to_string(length) + " bytes in all)";
  }
  return text;
}

std::string pairs_text(std::uint64_t frames) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = count_pairs(frames);
  if (pairs.empty()) {
    return "none";
  }
  std::string text;
  // With 30 pairs the first 24 are listed and the note gives the total of 30; with exactly 24
  // there is no note.
  for (std::size_t i = 0; i < pairs.size() && i < SHOWN_PAIRS; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(pairs[i].first) + " x " +
            std::to_string(pairs[i].second);
  }
  if (pairs.size() > SHOWN_PAIRS) {
    text += ", ... (" + std::to_string(pairs.size()) + " pairs in all; --json lists them)";
  }
  return text;
}

void add_first_frame(std::string& text, const FileReport& report) {
  const HIS_Header& first = *report.first;
  const FrameShape shape = frame_shape(first);
  add_field(text, "image_count", count_text(report));
  add_field(text, "encoding",
            std::string(encoding_name(shape.type)) + " (type " + std::to_string(shape.type) + ")");
  add_field(text, "width x height",
            std::to_string(shape.width) + " x " + std::to_string(shape.height));
  // The sizes add up only for a handled type and non-negative lengths, so otherwise the line is
  // left out. For a 16-bit frame of 1024 x 1024 with a 100-byte comment it gives 64 + 100 +
  // 2097152 = 2097316 bytes.
  if (is_handled_type(shape.type) && comment_length(first) >= 0 && pixel_count(shape) >= 0) {
    const std::int64_t comment = comment_length(first);
    const std::int64_t pixels = pixel_data_bytes(shape);
    add_field(text, "bytes per frame",
              std::to_string(static_cast<std::int64_t>(HIS_HEADER_SIZE) + comment + pixels) +
                  " in the first frame: 64 of header, " + std::to_string(comment) +
                  " of comment, " + std::to_string(pixels) + " of pixel data");
  }
  add_field(text, "x/y offsets",
            std::to_string(load_le16(first.bytes, his_offset::X_OFFSET)) + " / " +
                std::to_string(load_le16(first.bytes, his_offset::Y_OFFSET)));
  add_field(text, "comment", comment_text(report));
}

// Callers work out the value from the header even when it was not read; it is dropped here, so
// such numbers never reach the table. The 64-bit parameter takes signed and unsigned fields alike.
std::string field_or_dash(const WalkedFrame& frame, std::int64_t value) {
  return frame.header_read ? std::to_string(value) : "-";
}

}  // namespace

std::string summary_text(const FileReport& report) {
  std::string text;
  add_field(text, "file", report.path);
  add_field(text, "size", std::to_string(report.file_size) + " bytes");
  add_field(text, "frames found", std::to_string(report.frames_found));
  if (report.first) {
    add_first_frame(text, report);
  } else {
    add_field(text, "first header", "none");
  }
  add_field(text, "partnum x loopnum", pairs_text(report.frames_found));
  if (report.damage) {
    add_field(text, "damage", describe_frame(*report.damage));
  } else {
    // Without damage, zero frames means there was nothing to walk, which is told apart from a file
    // whose frames are all whole.
    add_field(text, "damage", report.frames_found > 0 ? "none" : "none, but the file is empty");
  }
  return text;
}

std::string frame_table_heading() {
  std::array<char, 128> line{};
  // These widths must stay those of frame_line, or the columns shift.
  std::snprintf(line.data(), line.size(), "%7s %14s %7s %6s %6s %5s %8s %8s  %s\n", "frame",
                "offset", "comment", "width", "height", "type", "x_offset", "y_offset", "status");
  return line.data();
}

std::string frame_line(const WalkedFrame& frame) {
  const HIS_Header& header = frame.header;
  std::array<char, 160> line{};
  // The strings behind c_str() are temporaries that live until the end of this statement, long
  // enough for snprintf to copy them.
  std::snprintf(line.data(), line.size(), "%7" PRIu64 " %14" PRId64 " %7s %6s %6s %5s %8s %8s  ",
                frame.number, frame.offset, field_or_dash(frame, comment_length(header)).c_str(),
                field_or_dash(frame, width(header)).c_str(),
                field_or_dash(frame, height(header)).c_str(),
                field_or_dash(frame, type(header)).c_str(),
                field_or_dash(frame, load_le16(header.bytes, his_offset::X_OFFSET)).c_str(),
                field_or_dash(frame, load_le16(header.bytes, his_offset::Y_OFFSET)).c_str());
  // The status is joined on outside the fixed buffer, so a long description is not cut.
  return line.data() + describe_status(frame) + "\n";
}
