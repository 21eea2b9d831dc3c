/*
 * Turns the outcome of a frame walk, a read or an image write into text, for two kinds of reader.
 * The functions that take a ConsoleLines append finished lines, each with its stream, and return
 * nothing; the others return names or phrases without a line end, for the caller to place. Both
 * sides meet in field_words, so a bad header field reads the same on quorvel's console and in a
 * described frame. The switches name their enumerators and have no default, which lets a compiler
 * point out a status that was added without its text.
 */
#include "words/status_text.hpp"

#include <cinttypes>
#include <cstdio>

namespace {

// The file name goes in as it is (UTF-8 on Windows); the lines are printed as every line with a
// name in it is.
void add_path_line(ConsoleLines& lines, std::FILE* stream, const char* before, const char* path,
                   const char* after) {
  // The path is an argument and not part of the format, so a percent sign in a file name is
  // printed as it stands.
  lines.add(stream, "%s%s%s", before, path, after);
}

// size is the full length the part should have, not what is left of it: 1 missing of 64 gives "cut
// in its header: 1 of its 64 bytes missing".
std::string cut_words(const char* where, const WalkedFrame& frame, std::int64_t size) {
  return std::string("cut in its ") + where + ": " + std::to_string(frame.missing) + " of its " +
         std::to_string(size) + " bytes missing";
}

}  // namespace

// QuorvelRun.AnInputThatIsNoRegularFileIsRefusedBeforeAnythingIsWritten,
// QuorvelRun.CompanionsRefuseAnInputThatIsNoRegularFileWithTheirPrefix
void add_not_a_file_line(ConsoleLines& lines, const char* before, const char* path) {
  add_path_line(lines, stderr, before, path,
                " is a pipe or a device, not a regular file: save it to a file first\n");
}

// Every line here is pinned byte for byte by an end-to-end test, named beside it; the comment
// memory line alone cannot be brought about by a test (a comment has at most 32767 bytes).
void add_fault_lines(ConsoleLines& lines, const FrameFault& fault, const char* path) {
  switch (fault.status) {
    case FrameStatus::WHOLE:
      return;
    // Falls through on purpose: such an input gets its reason on standard error, then the same
    // standard output line as a failed open. Adding a return here would lose that second line.
    case FrameStatus::NOT_A_FILE:
      add_not_a_file_line(lines, "", path);
      [[fallthrough]];
    case FrameStatus::CANNOT_OPEN:
      // QuorvelRun.AnInputThatCannotBeOpenedIsReportedOnStandardOutput
      add_path_line(lines, stdout, "can not open ", path, " for input\n");
      return;
    // The console uses one line for both; describe_status tells a cut header from stray bytes
    // after the last frame.
    case FrameStatus::CUT_HEADER:
    case FrameStatus::TRAILING_BYTES:
      // QuorvelRun.EachProbeFailurePrintsItsMessageAndCode,
      // Split.AFileCutShortFailsWhereTheCutFalls
      lines.add(stderr, "EOF in input file (header)\n");
      return;
    case FrameStatus::BAD_MAGIC:
      // QuorvelRun.EachProbeFailurePrintsItsMessageAndCode
      lines.add(stderr, "This is not HIS image file.\n");
      return;
    // field_words supplies only the phrase, so the frame number is put before it here: "frame 1
    // has a negative width (-1)". Its temporary string lives until the end of the full call, which
    // keeps the c_str() pointer valid while add runs.
    case FrameStatus::NEGATIVE_FIELD:
    case FrameStatus::UNKNOWN_TYPE:
    case FrameStatus::SHAPE_CHANGE:
      // Split.ADamagedLaterFrameIsRejectedBeforeAnythingIsWrittenForIt
      lines.add(stderr, "frame %" PRIu64 " %s\n", fault.number,
                field_words(fault.status, fault.field).c_str());
      return;
    case FrameStatus::NO_MEMORY:
      lines.add(stderr, "Connot allocate memory (HIS_Header.comment)\n");
      return;
    case FrameStatus::CUT_COMMENT:
      // QuorvelRun.EachProbeFailurePrintsItsMessageAndCode,
      // Split.AFileCutShortFailsWhereTheCutFalls
      lines.add(stderr, "EOF found (comment)\n");
      return;
    // A short file and a failed read look alike here; status_kind and describe_status keep them
    // apart.
    case FrameStatus::CUT_PIXELS:
    case FrameStatus::READ_ERROR:
      // Split.AFileCutAtAnyByteFailsWhereTheCutFallsAfterWritingTheWholeFramesBeforeIt
      lines.add(stderr, " Error reading at %" PRId64 "\n", fault.units_read);
      return;
  }
}

void add_image_fault_lines(ConsoleLines& lines, const WriteLog& log, const std::string& name,
                           std::uint32_t loop_index) {
  // A failed open goes to standard output, the other faults to standard error. loop_index is used
  // by the header fault alone, and log.value_count by the values fault alone.
  switch (log.fault) {
    case ImageFault::NONE:
      return;
    case ImageFault::OPEN:
      // Split.AMissingLoopDirectoryStopsTheRunAtItsFirstFrame
      add_path_line(lines, stdout, "can not open ", name.c_str(), " for output\n");
      return;
    case ImageFault::HEADER:
      // No test brings this about: 64 bytes always fit the stream's buffer.
      lines.add(stderr, "something wrong in %" PRIu32 " (header3)\n", loop_index);
      return;
    case ImageFault::VALUES:
      // Split.AFullDiskFailsTheRunWhetherTheLossShowsAtTheWriteOrAtTheClose, for this line and
      // the one of a failed finish.
      lines.add(stderr, "something wrong in data3 area %d  %" PRIu64 "\n", 1, log.value_count);
      return;
    // Buffered output may be lost only when the file is closed, so a failed finish has its own
    // case even though every earlier write succeeded.
    case ImageFault::FINISH:
      add_path_line(lines, stderr, "can not finish writing ", name.c_str(), "\n");
      return;
  }
}

std::string field_words(FrameStatus status, const FieldValue& field) {
  switch (status) {
    case FrameStatus::NEGATIVE_FIELD:
      return std::string("has a negative ") + field.name + " (" + std::to_string(field.value) + ")";
    // The phrase names the pixel type itself, so field.name is not used; field.first_value matters
    // only for a shape change.
    case FrameStatus::UNKNOWN_TYPE:
      return "has pixel type " + std::to_string(field.value) +
             "; only 2 (16-bit) and 6 (12-bit) are read";
    case FrameStatus::SHAPE_CHANGE:
      return std::string("has ") + field.name + " " + std::to_string(field.value) +
             " where the first frame has " + std::to_string(field.first_value);
    // These statuses concern no header field and give an empty string. Both callers here ask only
    // for the three cases above.
    case FrameStatus::WHOLE:
    case FrameStatus::CUT_HEADER:
    case FrameStatus::CUT_COMMENT:
    case FrameStatus::CUT_PIXELS:
    case FrameStatus::BAD_MAGIC:
    case FrameStatus::TRAILING_BYTES:
    case FrameStatus::READ_ERROR:
    case FrameStatus::NO_MEMORY:
    case FrameStatus::CANNOT_OPEN:
    case FrameStatus::NOT_A_FILE:
      break;
  }
  return {};
}

// The names of quorvel-info's JSON, which scripts read
// (QuorvelRun.InfoJsonParsesBackWithEveryCommentByteExact).
const char* status_kind(FrameStatus status) {
  // The results are string literals: a caller may keep the pointer and must not free it.
  switch (status) {
    case FrameStatus::WHOLE:
      return "whole";
    case FrameStatus::CUT_HEADER:
      return "cut_header";
    case FrameStatus::CUT_COMMENT:
      return "cut_comment";
    case FrameStatus::CUT_PIXELS:
      return "cut_pixels";
    case FrameStatus::BAD_MAGIC:
      return "bad_magic";
    case FrameStatus::NEGATIVE_FIELD:
      return "negative_field";
    case FrameStatus::UNKNOWN_TYPE:
      return "unknown_type";
    case FrameStatus::SHAPE_CHANGE:
      return "shape_change";
    case FrameStatus::TRAILING_BYTES:
      return "trailing_bytes";
    case FrameStatus::READ_ERROR:
      return "read_error";
    case FrameStatus::NO_MEMORY:
      return "no_memory";
    case FrameStatus::CANNOT_OPEN:
      return "cannot_open";
    case FrameStatus::NOT_A_FILE:
      return "not_a_file";
  }
  // Reached only by a value outside the enumerators above; the result is still a valid string.
  return "unknown";
}

// QuorvelRun.InfoReportsDamageAndACountMismatchWithStatus1
std::string describe_status(const WalkedFrame& frame) {
  switch (frame.status) {
    case FrameStatus::WHOLE:
      return "whole";
    // The header's length is a constant, while comment and pixel data vary by frame and take
    // theirs from frame.size.
    case FrameStatus::CUT_HEADER:
      return cut_words("header", frame, static_cast<std::int64_t>(HIS_HEADER_SIZE));
    case FrameStatus::CUT_COMMENT:
      return cut_words("comment", frame, frame.size);
    case FrameStatus::CUT_PIXELS:
      return cut_words("pixel data", frame, frame.size);
    case FrameStatus::BAD_MAGIC:
      return "does not start with \"IM\" (" + std::to_string(frame.bytes_to_end) +
             " bytes from there to the end of the file)";
    case FrameStatus::NEGATIVE_FIELD:
    case FrameStatus::UNKNOWN_TYPE:
    case FrameStatus::SHAPE_CHANGE:
      return field_words(frame.status, frame.field);
    // With three stray bytes this reads "3 bytes after the last whole frame that are not a frame
    // header".
    case FrameStatus::TRAILING_BYTES:
      return std::to_string(frame.bytes_to_end) +
             " bytes after the last whole frame that are not a frame header";
    case FrameStatus::READ_ERROR:
      return "could not be read";
    case FrameStatus::NO_MEMORY:
      return "had no memory for its comment";
    case FrameStatus::CANNOT_OPEN:
      return "could not be opened";
    case FrameStatus::NOT_A_FILE:
      return "is a pipe or a device, not a regular file";
  }
  return "unknown";
}

const char* encoding_name(std::int16_t frame_type) {
  const std::optional<Encoding> encoding = encoding_of(frame_type);
  // An unrecognised type gives an empty optional, which must be ruled out before the dereference
  // below: 6 gives "12-bit packed", 2 gives "16-bit" and 3 stops here.
  if (!encoding) {
    return "unknown";
  }
  switch (*encoding) {
    case Encoding::BITS12:
      return "12-bit packed";
    case Encoding::BITS16:
      return "16-bit";
  }
  return "unknown";
}
